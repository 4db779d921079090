import { describe, expect, it } from "vitest";
import type { Profile } from "../api/types";
import {
  notWatching, predatesLaunch, progressionDelta, watchTransition, type WatchAction, type WatchEvent, type WatchState,
} from "./matchWatch";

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

describe("which answer of the watch acts", () => {
  const completed = { id: "match_1", status: "completed", kind: "multiplayer", winnerTeam: 1 };
  const bootcamp = { id: "match_1", status: "completed", kind: "singleplayer", singlePlayerMode: "tutorial", winnerTeam: 0 };
  const watching: WatchState = { ...notWatching, matchId: "match_1" };
  const settled: WatchState = { ...watching, settled: true };
  const recent = { id: "match_0", mode: "campaign", completedAt: "2026-05-01T10:03:00.000Z" };
  const launchedAt = "2026-05-01T10:00:00.000Z";

  it.each<[string, WatchState, WatchEvent, WatchState, WatchAction["kind"]]>([
    ["a match still running does nothing", watching, { type: "answered", matchId: "match_1", match: { id: "match_1", status: "running" } },
      watching, "none"],
    ["the first completed answer shows the summary", watching, { type: "answered", matchId: "match_1", match: completed },
      settled, "postGame"],
    ["a second completed answer does nothing", settled, { type: "answered", matchId: "match_1", match: completed }, settled, "none"],
    ["an answer for a match no longer watched is dropped", { ...notWatching, matchId: "match_2" },
      { type: "answered", matchId: "match_1", match: completed }, { ...notWatching, matchId: "match_2" }, "none"],
    ["an answer after the watch ended is dropped", notWatching, { type: "answered", matchId: "match_1", match: completed },
      notWatching, "none"],
    ["a won Bootcamp starts the campaign", watching, { type: "answered", matchId: "match_1", match: bootcamp },
      { ...settled, wonBootcamps: new Set(["match_1"]) }, "bootcampWon"],
    ["a Bootcamp win acted on before starts nothing when watched again", { ...watching, wonBootcamps: new Set(["match_1"]) },
      { type: "answered", matchId: "match_1", match: bootcamp }, { ...settled, wonBootcamps: new Set(["match_1"]) }, "none"],
    ["an unknown match reads the latest run", watching, { type: "answered", matchId: "match_1", match: null }, watching, "readLatestRun"],
    ["a failed ask reads the latest run", watching, { type: "failed", matchId: "match_1" }, watching, "readLatestRun"],
    ["a failure after the result was acted on does nothing", settled, { type: "failed", matchId: "match_1" }, settled, "none"],
    ["a latest run since the launch hands over to the history", watching,
      { type: "latestRun", matchId: "match_1", entry: recent, startedAt: launchedAt }, settled, "toHistory"],
    ["a latest run from before the launch does nothing", watching,
      { type: "latestRun", matchId: "match_1", entry: { ...recent, completedAt: "2026-05-01T09:00:00.000Z" }, startedAt: launchedAt },
      watching, "none"],
    ["no run at all does nothing", watching, { type: "latestRun", matchId: "match_1", entry: undefined, startedAt: launchedAt },
      watching, "none"],
    ["a second hand-over does nothing", settled, { type: "latestRun", matchId: "match_1", entry: recent, startedAt: launchedAt },
      settled, "none"],
    ["watching a new match starts afresh and keeps the Bootcamp wins", { ...settled, wonBootcamps: new Set(["match_0"]) },
      { type: "watched", matchId: "match_2" }, { matchId: "match_2", settled: false, wonBootcamps: new Set(["match_0"]) }, "none"],
    ["the end of the watch forgets the match", settled, { type: "unwatched" }, notWatching, "none"],
  ])("%s", (_case, state, event, next, action) => {
    const [after, acted] = watchTransition(state, event);
    expect(after).toEqual(next);
    expect(acted.kind).toBe(action);
  });

  it("acts on a completion once however many answers arrive", () => {
    let state: WatchState = notWatching;
    const acted: string[] = [];
    const events: WatchEvent[] = [
      { type: "watched", matchId: "match_1" },
      { type: "answered", matchId: "match_1", match: { id: "match_1", status: "running" } },
      { type: "answered", matchId: "match_1", match: bootcamp },
      { type: "answered", matchId: "match_1", match: bootcamp },
      { type: "failed", matchId: "match_1" },
      { type: "answered", matchId: "match_1", match: null },
    ];
    for (const event of events) {
      const [next, action] = watchTransition(state, event);
      state = next;
      acted.push(action.kind);
    }
    expect(acted.filter((a) => a !== "none")).toEqual(["bootcampWon"]);
  });
});
