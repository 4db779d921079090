// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Profile } from "../../api/types";
import { eligibility, formatSpan, queueButton, rankedQueues, ratingView, requirementText } from "./rules";

const [duel, solo3, team3, survival] = rankedQueues;

describe("rating shown on a card", () => {
  it.each([
    ["no entry", duel, undefined, { rating: 1000, record: "0-0", tier: "Bronze", lastChange: null }],
    ["duel uses elo and lastDelta", duel, { queueId: duel.id, elo: 1100, adjustedElo: 900, lastDelta: 8, wins: 3, losses: 1, visibleTier: "Gold" },
      { rating: 1100, record: "3-1", tier: "Gold", lastChange: "+8" }],
    ["3v3 uses the adjusted numbers", solo3, { queueId: solo3.id, elo: 1100, adjustedElo: 950, lastDelta: 5, lastAdjustedDelta: -12 },
      { rating: 950, record: "0-0", tier: "Bronze", lastChange: "-12" }],
    ["zero change hides the row", team3, { queueId: team3.id, adjustedElo: 1000, lastAdjustedDelta: 0 },
      { rating: 1000, record: "0-0", tier: "Bronze", lastChange: null }],
  ] as const)("%s", (_name, queue, entry, expected) => {
    expect(ratingView(queue, entry)).toEqual(expected);
  });
});

describe("time spans", () => {
  it.each([[0, "0m 00s"], [65_400, "1m 05s"], [600_000, "10m 00s"], [-3_000, "0m 00s"]])("%i ms", (ms, text) => {
    expect(formatSpan(ms)).toBe(text);
  });
});

describe("queue buttons", () => {
  const profile: Profile = {
    id: "me", displayName: "me",
    progression: {
      rankedEligible: true,
      unlocks: { ranked: {
        ranked_1v1_solo: { unlocked: true },
        ranked_3v3_solo: { unlocked: true },
        ranked_3v3_team: { unlocked: false, progress: 1, target: 3, reason: "Win 3 quickplay 3v3 matches." },
        hero_survival_coop: { unlocked: true },
      } },
    },
  };
  const elig = eligibility(profile);
  const button = (queue: typeof duel, over: Partial<Parameters<typeof queueButton>[0]> = {}) =>
    queueButton({ queue, hasProfile: true, elig, currentQueueId: "", busy: "", ...over });

  it.each([
    ["open queue", button(duel), "Queue", false],
    ["locked queue shows the reason", button(team3), "Win 3 quickplay 3v3 matches.", true],
    ["hero survival is never queued here", button(survival), "Play From Hero Survival", true],
    ["another queue's ticket disables", button(duel, { currentQueueId: solo3.id }), "Queue", true],
    ["while joining this queue", button(duel, { busy: duel.id }), "Queueing...", true],
    ["any busy action disables", button(solo3, { busy: "accept" }), "Queue", true],
    ["no profile", queueButton({ queue: duel, hasProfile: false, elig: eligibility(null), currentQueueId: "", busy: "" }),
      "Log in to queue", true],
    ["no unlock record", queueButton({ queue: duel, hasProfile: true, elig: eligibility({ id: "x", displayName: "x" }), currentQueueId: "", busy: "" }),
      "Unlock 3 factions", true],
  ])("%s", (_name, shown, label, disabled) => {
    expect(shown).toEqual({ label, disabled });
  });

  it("requirement texts", () => {
    expect([elig.unlocks.ranked_1v1_solo, elig.unlocks.ranked_3v3_team, undefined].map(requirementText)).toEqual([
      "Unlocked", "1/3 - Win 3 quickplay 3v3 matches.", "Loading",
    ]);
    expect([elig.eligible, elig.required, eligibility(null).eligible]).toEqual([true, 3, false]);
  });
});
