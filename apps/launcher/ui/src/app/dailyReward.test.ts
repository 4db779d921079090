// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Profile, Progression } from "../api/types";
import { dailyRewardMessage } from "./dailyReward";

const profile = (crowns?: number): Profile => ({
  id: "usr_1",
  displayName: "Ann",
  progression: crowns === undefined ? {} : { wallet: { softCurrency: crowns } },
});
const claim = (crowns: number, streak = 2): Progression => ({ wallet: { softCurrency: crowns }, dailyReward: { streak } });

describe("dailyRewardMessage", () => {
  it.each<[string, Profile | null, Profile | null, Progression, string | null]>([
    ["gain from the given profile", profile(100), profile(0), claim(150), "Daily reward claimed: +50 crowns. Streak 2."],
    ["held profile when the given one has no wallet", profile(), profile(120), claim(150), "Daily reward claimed: +30 crowns. Streak 2."],
    ["nothing gained when no profile knows the wallet", null, null, claim(150), null],
    ["already claimed this period", profile(150), null, claim(150), null],
    ["never a negative gain", profile(500), null, claim(150), null],
  ])("%s", (_case, given, held, answer, expected) => {
    expect(dailyRewardMessage(given, held, answer)).toBe(expected);
  });
});
