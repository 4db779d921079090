import { describe, expect, it } from "vitest";
import type { Profile } from "../api/types";
import { predatesLaunch, progressionDelta } from "./matchWatch";

const profile = (crowns: number | undefined, quests: unknown[] = [], achievements: unknown[] = []): Profile => ({
  id: "usr_1",
  displayName: "Ann",
  progression: { wallet: crowns === undefined ? undefined : { softCurrency: crowns }, quests, achievements },
});
const quest = (id: string, rewardedAt?: string, completed = true) => ({
  id, title: `Quest ${id}`, rewardCurrency: 40, progress: { completed, rewardedAt },
});
const achievement = (id: string, rewardedAt?: string) => ({
  id, badge: `Badge ${id}`, rewardCurrency: 75, progress: { completed: true, rewardedAt },
});

describe("progression delta", () => {
  it.each([
    ["crowns gained", profile(100), profile(160), { currencyEarned: 60, wallet: 160, quests: [], achievements: [] }],
    ["crowns never below 0", profile(200), profile(150), { currencyEarned: 0, wallet: 150, quests: [], achievements: [] }],
    ["no before profile earns nothing", null, profile(150), { currencyEarned: 0, wallet: 150, quests: [], achievements: [] }],
    [
      "only newly rewarded quests and achievements",
      profile(0, [quest("a", "t1"), quest("b")], [achievement("x", "t0")]),
      profile(
        0,
        [quest("a", "t1"), quest("b", "t2"), quest("c", "t3"), quest("d", undefined), quest("e", "t4", false)],
        [achievement("x", "t0"), achievement("y", "t5")],
      ),
      { currencyEarned: 0, wallet: 0, quests: ["Quest b +40", "Quest c +40"], achievements: ["Badge y +75"] },
    ],
    [
      "a quest paid again in a new period counts",
      profile(0, [quest("a", "t1")]),
      profile(0, [quest("a", "t9")]),
      { currencyEarned: 0, wallet: 0, quests: ["Quest a +40"], achievements: [] },
    ],
  ])("%s", (_, before, after, expected) => {
    expect(progressionDelta(before, after)).toEqual(expected);
  });
});

describe("history fallback timing", () => {
  const launch = "2026-05-01T10:00:00.000Z";
  it.each([
    ["completed long before the launch", "2026-05-01T09:59:58.000Z", launch, true],
    ["completed exactly a second before", "2026-05-01T09:59:59.000Z", launch, false],
    ["completed after the launch", "2026-05-01T10:03:00.000Z", launch, false],
    ["no valid launch time", "2026-05-01T09:00:00.000Z", "not a time", false],
    ["no launch time", "2026-05-01T09:00:00.000Z", null, false],
  ])("%s: predates %s", (_, completedAt, startedAt, predates) => {
    expect(predatesLaunch(completedAt, startedAt)).toBe(predates);
  });
});
