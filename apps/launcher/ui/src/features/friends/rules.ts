// Pure rules of the Friends screen: how players, presence and friendships read, and when a search
// is sent.

import type { Friendship } from "../../shared/friendships";

export { acceptedFriends, presenceText, type Friendship } from "../../shared/friendships";

export const minSearchLength = 2;
export const searchDelayMs = 250;

/** The line under a player's name: their sign-in providers, or the plain account. */
export function providersLine(authProviders: readonly string[] | undefined): string {
  return authProviders && authProviders.length > 0 ? authProviders.join(" + ") : "Tovek account";
}

/** Players in a match or a lobby get the highlighted look. */
export function presenceHighlighted(status: string | undefined): boolean {
  return status === "in_match" || status === "in_lobby";
}

export function searchable(text: string): boolean {
  return text.trim().length >= minSearchLength;
}

/** The note under the search results, or null when there is none. */
export function searchNote(text: string, resultCount: number): string | null {
  if (!searchable(text)) return "Type at least 2 characters to search.";
  return resultCount === 0 ? "No players found." : null;
}

export interface SearchPill {
  label: string;
  highlighted: boolean;
}

/** A found user who already has a friendship shows its state; anyone else can be added (null). */
export function searchResultPill(userId: string, friendships: readonly Friendship[]): SearchPill | null {
  const friendship = friendships.find((f) => f.user.id === userId);
  if (!friendship) return null;
  if (friendship.status === "accepted") return { label: "friend", highlighted: true };
  return { label: friendship.direction ?? "", highlighted: false };
}

export function pendingRequests(friendships: readonly Friendship[]): { incoming: Friendship[]; outgoing: Friendship[] } {
  const pending = friendships.filter((f) => f.status === "pending");
  return {
    incoming: pending.filter((f) => f.direction === "incoming"),
    outgoing: pending.filter((f) => f.direction === "outgoing"),
  };
}

export type FriendAction = "add" | "accept" | "decline" | "cancel" | "remove";

export function friendActionStatus(action: FriendAction, displayName: string): string {
  switch (action) {
    case "add":
      return `Friend request sent to ${displayName}`;
    case "accept":
      return `Accepted ${displayName}`;
    case "decline":
      return `Declined ${displayName}`;
    case "cancel":
      return `Canceled request to ${displayName}`;
    case "remove":
      return `Removed ${displayName}`;
  }
}
