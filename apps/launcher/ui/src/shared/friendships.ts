// A player's friendships as the Friends and Chat screens read them.

import type { PublicUser } from "../api/types";

export interface Friendship {
  id: string;
  status: "pending" | "accepted" | string;
  direction?: "incoming" | "outgoing" | string;
  user: PublicUser;
}

export function presenceText(status: string | undefined): string {
  return (status ?? "").replaceAll("_", " ");
}

export function acceptedFriends(friendships: readonly Friendship[]): Friendship[] {
  return friendships.filter((f) => f.status === "accepted");
}
