// Typed routes of blocking and reporting players, shared by every screen that shows a player.

import { apiRequest } from "./client";
import type { PublicUser } from "./types";

export interface BlockedPlayer {
  id: string;
  createdAt: string;
  user: PublicUser;
}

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

export const listBlockedPlayers = () => apiRequest<BlockedPlayer[]>("/blocks");
export const blockPlayer = (userId: string) =>
  apiRequest<BlockedPlayer>("/blocks", { method: "POST", body: { userId } });
export const unblockPlayer = (userId: string) =>
  apiRequest<{ ok: true }>(`/blocks/${encodeURIComponent(userId)}`, { method: "DELETE" });
export const reportPlayer = (input: ReportInput) =>
  apiRequest<{ id: string; status: string }>("/reports", { method: "POST", body: input });
