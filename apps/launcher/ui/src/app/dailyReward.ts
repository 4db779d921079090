import type { Profile, Progression } from "../api/types";

/**
 * The status message of a daily-reward claim, or null when it gained nothing. The crowns before
 * come from the given profile, else the held profile, else the claim's own answer.
 */
export function dailyRewardMessage(
  given: Profile | null,
  held: Profile | null,
  answer: Progression,
): string | null {
  const after = answer.wallet?.softCurrency ?? 0;
  const before =
    given?.progression?.wallet?.softCurrency ?? held?.progression?.wallet?.softCurrency ?? after;
  const gain = Math.max(0, after - before);
  if (gain <= 0) return null;
  return `Daily reward claimed: +${gain} crowns. Streak ${answer.dailyReward?.streak}.`;
}
