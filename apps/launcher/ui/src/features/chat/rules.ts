// Pure rules of the Chat screen: thread titles and subtitles, the composer's limits and which
// thread stays selected.

import type { ChatMessage, ChatThread, Lobby } from "../../api/types";
import type { Friendship } from "../../shared/friendships";

export type { ChatMessage, ChatThread } from "../../api/types";

export const maxMessageLength = 500;

/** Text longer than a message may be is cut while typing. */
export function clipMessage(text: string): string {
  return text.length > maxMessageLength ? text.slice(0, maxMessageLength) : text;
}

/** The composer's note: how many of the allowed characters are left. */
export function charactersLeft(text: string): string {
  const left = maxMessageLength - text.length;
  return `${left} of ${maxMessageLength} characters left`;
}

/**
 * True when a refreshed thread names a newest message that the open conversation does not show
 * (someone wrote since it was read): its messages are read again.
 */
export function conversationLacksNewest(thread: ChatThread | undefined, shown: readonly ChatMessage[]): boolean {
  const newest = thread?.lastMessage?.id;
  if (!newest) return false;
  return !shown.some((message) => message.id === newest);
}

export function canSend(text: string, threadId: string, sending: boolean): boolean {
  return threadId !== "" && text.trim() !== "" && !sending;
}

/** A direct thread is named after the other player when a friendship (of any state) knows them. */
export function threadTitle(thread: ChatThread, friendships: readonly Friendship[], userId: string): string {
  if (thread.type !== "dm") return thread.title;
  const others = (thread.memberIds ?? []).filter((id) => id !== userId);
  const partner = friendships.find((f) => others.includes(f.user.id));
  return partner ? partner.user.displayName : thread.title;
}

/** Seats of a lobby: Hero Survival lobbies have their own bounds, every other lobby two per size. */
export function lobbyCapacity(lobby: Lobby): number {
  const heroSurvival = lobby.mode === "hero_survival" || lobby.mapId === "hero-survival";
  if (!heroSurvival) return lobby.size * 2;
  const mode = lobby.heroSurvivalMode;
  const minimum = mode === "adventure" || mode === "squad" ? 1 : 2;
  const maxPlayers = typeof lobby.maxPlayers === "number" ? lobby.maxPlayers : lobby.size * 2;
  return Math.max(minimum, Math.min(6, maxPlayers));
}

export function threadSubtitle(thread: ChatThread, lobbies: readonly Lobby[]): string {
  if (thread.type === "global") return "Everyone online";
  if (thread.type === "lobby") {
    const lobby = lobbies.find((l) => l.id === thread.lobbyId);
    return lobby ? `${lobby.members.length}/${lobbyCapacity(lobby)} players` : "Lobby thread";
  }
  return "Direct message";
}

export function threadPreview(thread: ChatThread, lobbies: readonly Lobby[]): string {
  return thread.lastMessage
    ? `${thread.lastMessage.senderDisplayName}: ${thread.lastMessage.body}`
    : threadSubtitle(thread, lobbies);
}

/** Keeps the wanted thread when it is still listed, else the first thread, else none (""). */
export function selectAfterRefresh(threads: readonly ChatThread[], wanted: string): string {
  if (wanted && threads.some((t) => t.id === wanted)) return wanted;
  return threads[0]?.id ?? "";
}

export function messageTime(createdAt: string): string {
  const at = new Date(createdAt);
  if (Number.isNaN(at.getTime())) return "";
  return at.toLocaleTimeString([], { hour: "numeric", minute: "2-digit" });
}
