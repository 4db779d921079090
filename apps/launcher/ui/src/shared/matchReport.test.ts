import { describe, expect, it } from "vitest";
import { formatDuration, isLostSinglePlayerMatch, summaryPlayers, winningTeamNumber } from "./matchReport";

describe("duration format", () => {
  it.each([
    [59.6, "1m 0s"],
    [125, "2m 5s"],
    [59.4, "0m 59s"],
    [3600, "60m 0s"],
    [0, "duration unavailable"],
    [-4, "duration unavailable"],
    [undefined, "duration unavailable"],
    ["90", "duration unavailable"],
  ])("%s seconds read %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("post-game match rules", () => {
  const participants = [
    { userId: "usr_1", displayName: "Ann", team: 0, factionId: "tidescale" },
    { userId: "ai", displayName: "AI Undead", team: 1, factionId: "undead" },
  ];
  it.each([
    ["lost campaign run", { kind: "singleplayer", winnerTeam: 1, participants }, true],
    ["won campaign run", { kind: "singleplayer", winnerTeam: 0, participants }, false],
    ["no winner yet", { kind: "singleplayer", participants }, false],
    ["multiplayer loss", { kind: "custom", winnerTeam: 1, participants }, false],
    ["no own side", { kind: "singleplayer", winnerTeam: 1, participants: [participants[1]] }, false],
  ])("%s offers Play Again: %s", (_, match, lost) => {
    expect(isLostSinglePlayerMatch(match, "usr_1")).toBe(lost);
  });

  it("shows participants with zero totals without a report, and report totals otherwise", () => {
    expect(summaryPlayers({ participants }).map((p) => [p.displayName, p.kills, p.deaths, p.damageDealt])).toEqual([
      ["Ann", 0, 0, 0],
      ["AI Undead", 0, 0, 0],
    ]);
    const report = { players: [{ userId: "usr_1", team: 0, totals: { kills: 3, deaths: 1, damageDealt: 10.5 } }] };
    expect(summaryPlayers({ participants, report })).toEqual([
      { userId: "usr_1", displayName: "Ann", team: 0, factionId: "tidescale", kills: 3, deaths: 1, damageDealt: 10.5 },
    ]);
  });

  it.each([
    [{ winnerTeam: 1, report: { winnerTeam: 0 } }, 2],
    [{ report: { winnerTeam: 1 } }, 2],
    [{}, 1],
  ])("winning team of %j is %d", (match, team) => {
    expect(winningTeamNumber(match)).toBe(team);
  });
});
