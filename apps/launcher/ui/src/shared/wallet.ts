// The player's wallet as the Shop and the Rewards screen show it.

import type { Profile } from "../api/types";

export function walletCrowns(profile: Profile | null): number {
  return profile?.progression?.wallet?.softCurrency ?? 0;
}
