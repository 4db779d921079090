// Typed helpers for every service route the interface calls. Chat thread ids, faction ids, the
// platform and search text are URI-component-encoded; other ids are issued by the service and are
// inserted as they are. Answers the interface does not read are typed `unknown`.

import { apiRequest, type ApiRequestOptions } from "./client";
import {
  chatMessageSchema, chatThreadSchema, checked, checkoutSchema, crownPackSchema, factionSchema, friendshipSchema,
  lobbySchema, matchAnswerSchema, profileSchema, publicUserSchema, rankedFactionStatsSchema, rankedJoinSchema,
  rankedLadderRowSchema, rankedPlayerSchema, rankedSessionSchema, singlePlayerHistoryEntrySchema,
  singlePlayerLadderRowSchema,
} from "./schemas";
import { z } from "zod";
import type {
  ChatMessage, ChatThread, Friendship, GameFaction, LaunchDescriptor, Lobby, MatchRecord, Profile, Progression, PublicUser, RankedFactionStats,
  RankedLadderRow, RankedMatch, RankedPlayer, RankedSession, RankedTicket, ReleaseManifest, SinglePlayerHistoryEntry,
  SinglePlayerLadderRow,
} from "./types";

const enc = encodeURIComponent;

function post<T>(path: string, body?: unknown): Promise<T> {
  return apiRequest<T>(path, body === undefined ? { method: "POST" } : { method: "POST", body });
}

/** A request whose answer is checked against `schema` before anyone reads it. */
function read<T>(path: string, schema: z.ZodType, what: string, options: ApiRequestOptions = {}): Promise<T> {
  return apiRequest<unknown>(path, options).then((answer) => checked<T>(schema, what, answer));
}

function patch<T>(path: string, body: unknown): Promise<T> {
  return apiRequest<T>(path, { method: "PATCH", body });
}

// The service itself.
export const healthCheck = () => apiRequest<unknown>("/health");

// Profile and onboarding.
export const getProfile = () => read<Profile>("/me/profile", profileSchema, "profile");
export const updateOnboarding = (change: { tutorialDismissed: true } | { tutorialCompleted: true }) =>
  read<Profile>("/me/onboarding", profileSchema, "profile", { method: "PATCH", body: change });
export const claimDailyReward = () => post<Progression>("/me/daily-reward/claim");

// Users, friends and chat.
export const searchUsers = (text: string) =>
  read<PublicUser[]>(`/users/search?q=${enc(text)}`, z.array(publicUserSchema), "player search");
export const listFriends = () => read<Friendship[]>("/friends", z.array(friendshipSchema), "friends");
export const requestFriend = (addresseeId: string) => post<unknown>("/friends", { addresseeId });
export const acceptFriend = (friendshipId: string) =>
  patch<unknown>(`/friends/${friendshipId}`, { status: "accepted" });
export const removeFriend = (friendshipId: string) =>
  apiRequest<unknown>(`/friends/${friendshipId}`, { method: "DELETE" });
export const listChatThreads = () => read<ChatThread[]>("/chat/threads", z.array(chatThreadSchema), "chat threads");
export const openDirectThread = (userId: string) => post<{ id: string }>("/chat/threads/dm", { userId });
export const listChatMessages = (threadId: string) =>
  read<ChatMessage[]>(`/chat/threads/${enc(threadId)}/messages`, z.array(chatMessageSchema), "chat messages");
export const sendChatMessage = (threadId: string, body: string) =>
  post<unknown>(`/chat/threads/${enc(threadId)}/messages`, { body });

// Factions and store.
export const listFactions = () => read<GameFaction[]>("/factions", z.array(factionSchema), "factions");
export const listCrownPacks = () =>
  read<{ id: string; label: string; priceUsdCents: number }[]>("/store/crowns/packs", z.array(crownPackSchema), "crown packs");
export const startCrownCheckout = (packId: string, returnOrigin: string) =>
  read<{ url: string }>("/store/crowns/checkout", checkoutSchema, "checkout", {
    method: "POST",
    body: { packId, returnOrigin },
  });
export const buyFaction = (factionId: string) => post<unknown>(`/store/factions/${enc(factionId)}/buy`);
export const buyFactionWithCash = (factionId: string) =>
  post<unknown>(`/store/factions/${enc(factionId)}/cash`, {});

// Releases.
export const latestRelease = (platform: string) =>
  apiRequest<ReleaseManifest>(`/releases/latest?platform=${enc(platform)}`);

// Lobbies and matches.
export interface CreateLobbyInput {
  name: string;
  size: number;
  privacy: string;
  mapId: string;
  mode?: string;
  heroSurvivalMode?: string;
  maxPlayers?: number;
}
export const listLobbies = () => read<Lobby[]>("/lobbies", z.array(lobbySchema), "lobbies");
export const createLobby = (input: CreateLobbyInput) => post<Lobby>("/lobbies", input);
export const joinLobby = (lobbyId: string) => post<Lobby>(`/lobbies/${lobbyId}/join`);
export const updateLobbyMember = (
  lobbyId: string,
  change: { factionId: string } | { ready: boolean } | { heroTovekStarter: string },
) => patch<unknown>(`/lobbies/${lobbyId}/members/me`, change);
export const startLobby = (lobbyId: string, hostAddress: string) =>
  post<{ launchTokens: LaunchDescriptor[] }>(`/lobbies/${lobbyId}/start`, { hostAddress });
export const lobbyLaunch = (lobbyId: string) =>
  apiRequest<{ launchToken: LaunchDescriptor }>(`/lobbies/${lobbyId}/launch`);
export const getMatch = (matchId: string) => read<MatchRecord | null>(`/matches/${matchId}`, matchAnswerSchema, "match");

// Ranked.
/** The ticket, or the match when the join completed one. */
export const joinRankedQueue = (queueId: string) =>
  read<RankedTicket | RankedMatch>(`/ranked/queues/${queueId}/join`, rankedJoinSchema, "ranked queue", {
    method: "POST",
    body: {},
  });
export const rankedSession = () => read<RankedSession | null>("/ranked/session", rankedSessionSchema, "ranked session");
export const leaveRankedQueue = () => post<unknown>("/ranked/queue/leave");
export const acceptRankedMatch = (rankedMatchId: string) =>
  post<unknown>(`/ranked/matches/${rankedMatchId}/accept`);
export const pickRankedFaction = (rankedMatchId: string, factionId: string) =>
  post<unknown>(`/ranked/matches/${rankedMatchId}/faction`, { factionId });
export const launchRankedMatch = (rankedMatchId: string) =>
  post<{ launchTokens: LaunchDescriptor[] }>(`/ranked/matches/${rankedMatchId}/launch`);
export const rankedMatchLaunch = (rankedMatchId: string) =>
  apiRequest<{ launchToken: LaunchDescriptor }>(`/ranked/matches/${rankedMatchId}/launch`);
export const rankedLadderPath = (queueId: string) =>
  `/ranked/ladders/${queueId}?limit=5${queueId === "ranked_1v1_solo" ? "" : "&adjusted=1"}`;
export const rankedLadder = (queueId: string) =>
  read<RankedLadderRow[]>(rankedLadderPath(queueId), z.array(rankedLadderRowSchema), "ranked ladder");
export const rankedPlayerSearch = (text: string, queueId: string) =>
  read<RankedPlayer[]>(
    `/ranked/players/search?q=${enc(text)}&queueId=${enc(queueId)}`,
    z.array(rankedPlayerSchema),
    "ranked player search",
  );
export const rankedFactionStats = (queueId: string) =>
  read<RankedFactionStats>(`/ranked/factions/stats?queueId=${enc(queueId)}`, rankedFactionStatsSchema, "faction statistics");

// Single player.
export interface SinglePlayerMatchInput {
  mode: string;
  playerFactionId: string;
  enemyFactionId: string;
  roundsToWin: number;
}
export const createSinglePlayerMatch = (input: SinglePlayerMatchInput) =>
  post<{ launchTokens: LaunchDescriptor[] }>("/single-player/matches", input);
export const singlePlayerLadder = (mode = "campaign", limit = 10) =>
  read<SinglePlayerLadderRow[]>(
    `/single-player/ladders?mode=${mode}&limit=${limit}`,
    z.array(singlePlayerLadderRowSchema),
    "single-player ladder",
  );
export interface HistoryQuery {
  mode?: string;
  userId?: string;
  matchId?: string;
  limit?: number;
}
export function singlePlayerHistoryPath(query: HistoryQuery = {}): string {
  const params = new URLSearchParams();
  if (query.mode) params.set("mode", query.mode);
  if (query.userId) params.set("userId", query.userId);
  if (query.matchId) params.set("matchId", query.matchId);
  params.set("limit", String(query.limit ?? 25));
  return `/single-player/matches/history?${params.toString()}`;
}
export const singlePlayerHistory = (query: HistoryQuery = {}) =>
  read<SinglePlayerHistoryEntry[]>(
    singlePlayerHistoryPath(query),
    z.array(singlePlayerHistoryEntrySchema),
    "single-player history",
  );
