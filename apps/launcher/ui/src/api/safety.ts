// Typed routes of blocking and reporting players, shared by every screen that shows a player.

import { z } from "zod";
import { apiRequest } from "./client";
import { blockedPlayerSchema, checked } from "./schemas";
import type { BlockedPlayer } from "./types";

export type { BlockedPlayer } from "./types";

export const reportReasons = [
  { id: "harassment", label: "Harassment" },
  { id: "hate_speech", label: "Hate speech" },
  { id: "cheating", label: "Cheating" },
  { id: "spam", label: "Spam" },
  { id: "offensive_name", label: "Offensive name" },
  { id: "other", label: "Other" },
] as const;

export interface ReportInput {
  userId: string;
  reason: string;
  message?: string;
  messageId?: string;
  matchId?: string;
}

export const listBlockedPlayers = () =>
  apiRequest<unknown>("/blocks").then((answer) =>
    checked<BlockedPlayer[]>(z.array(blockedPlayerSchema), "blocked players", answer),
  );
export const blockPlayer = (userId: string) =>
  apiRequest<BlockedPlayer>("/blocks", { method: "POST", body: { userId } });
export const unblockPlayer = (userId: string) =>
  apiRequest<{ ok: true }>(`/blocks/${encodeURIComponent(userId)}`, { method: "DELETE" });
export const reportPlayer = (input: ReportInput) =>
  apiRequest<{ id: string; status: string }>("/reports", { method: "POST", body: input });
