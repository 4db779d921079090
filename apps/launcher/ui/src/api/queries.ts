// The query layer: server data read through TanStack Query, which holds each answer under its
// key, drops answers for a key no longer asked for and reads again on the window's focus. Keys
// of one player's data start with "player" and the player's id, so a change of player drops them
// all at once (`forgetPlayerData`) and nothing of one player is ever shown to the next.

import { QueryClient, notifyManager } from "@tanstack/react-query";

export function createQueryClient(): QueryClient {
  // Answers reach the screens in the same task that read them (React batches the renders), not a
  // timer later, so a screen shows an answer as soon as its read completes.
  notifyManager.setScheduler(queueMicrotask);
  return new QueryClient({
    defaultOptions: {
      queries: {
        // A failed read shows its state at once; the outage notice and its recovery read again.
        retry: false,
        refetchOnWindowFocus: true,
      },
    },
  });
}

/** How often the lobby list is read while someone is signed in. */
export const lobbyPollMs = 2_500;

export const queryKeys = {
  lobbies: (playerId: string) => ["player", playerId, "lobbies"] as const,
  release: (platform: string) => ["release", platform] as const,
  crownPacks: ["crown-packs"] as const,
  friends: (playerId: string) => ["player", playerId, "friends"] as const,
  userSearch: (playerId: string, text: string) => ["player", playerId, "user-search", text] as const,
  blockedPlayers: (playerId: string) => ["player", playerId, "blocked-players"] as const,
  history: (playerId: string, mode: string) => ["player", playerId, "history", mode] as const,
  ladder: (mode: string) => ["ladder", mode] as const,
  ladderRun: (mode: string, matchId: string) => ["ladder", mode, "run", matchId] as const,
  rankedLadders: ["ranked-ladders"] as const,
  rankedSession: (playerId: string) => ["player", playerId, "ranked-session"] as const,
  chatThreads: (playerId: string) => ["player", playerId, "chat-threads"] as const,
  chatMessages: (playerId: string, threadId: string) => ["player", playerId, "chat-messages", threadId] as const,
  /** Every ask of the match watch for one match sits under this key (see play/matchWatch). */
  watchedMatch: (playerId: string, matchId: string) => ["player", playerId, "watched-match", matchId] as const,
};

/** Drops every answer that belonged to a player (on log out and on a change of player). */
export function forgetPlayerData(client: QueryClient): void {
  void client.cancelQueries({ queryKey: ["player"] });
  client.removeQueries({ queryKey: ["player"] });
}
