// A player's friendships as the Friends and Chat screens read them.

import type { Friendship } from "../api/types";

export type { Friendship } from "../api/types";

export function presenceText(status: string | undefined): string {
  return (status ?? "").replaceAll("_", " ");
}

export function acceptedFriends(friendships: readonly Friendship[]): Friendship[] {
  return friendships.filter((f) => f.status === "accepted");
}
