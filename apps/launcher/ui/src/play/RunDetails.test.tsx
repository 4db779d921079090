import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FrameProvider } from "../app/frame";
import type { HistoryEntry } from "../shared/runReport";
import { RunDetails } from "./RunDetails";

afterEach(cleanup);

const show = (entry: HistoryEntry) =>
  render(
    <FrameProvider>
      <RunDetails entry={entry} />
    </FrameProvider>,
  );

describe("run details", () => {
  it.each([
    [
      "a bare battle run",
      { mode: "campaign", won: false, playerFactionId: "mystery", mapId: "singleplayer-campaign" },
      [
        "Run ended",
        "Single-player battle report against the enemy on singleplayer-campaign.",
        "0 upgrades bought · 0 units trained",
        "No unit purchases recorded.",
        "Round report unavailable",
      ],
    ],
    [
      "a battle run with purchases and a round",
      {
        mode: "campaign", won: true, playerUserId: "usr_1", playerFactionId: "tidescale", enemyFactionId: "undead",
        mapId: "m", goldSpent: 330, finalScore: { team0: 1, team1: 0 }, durationSeconds: 125,
        purchases: [
          { playerUserId: "usr_1", type: "unit", itemName: "Archer", cost: 60, round: 1 },
          { playerUserId: "usr_1", type: "tech", itemName: "Volley", cost: 150, round: 1 },
          { playerUserId: "ai", playerSlot: 1, type: "unit", itemName: "Ghoul", cost: 40, round: 1 },
        ],
        rounds: [{ round: 1, winnerTeam: 0, winReason: "army_destroyed", durationSeconds: 59.6, scoreAfterRound: { team0: 1, team1: 0 } }],
      },
      [
        "Victory",
        "9 - Tidescale",
        "0 - Undead",
        "1-0",
        "2m 5s",
        "1 upgrades bought · 1 units trained",
        "1x · 60g",
        "Team 1 · army destroyed · 1m 0s",
        "Units: 1x Archer (60g)",
        "Upgrades: 1x Volley (150g)",
        "Stats: No unit stats recorded.",
      ],
    ],
    [
      "a Hero Survival run without timestamps",
      { mode: "hero_survival", won: false, furthestRound: 6, heroBossesDefeated: 2, mapId: "hero-survival" },
      [
        "Level 6 Hero Survival",
        "2 bosses defeated · 0 kills · duration unavailable on hero-survival.",
        "Detailed boss timestamps were not recorded for this run.",
        "2 bosses defeated before the run ended.",
        "Detailed level timestamps were not recorded for this run.",
        "Level 6.",
      ],
    ],
  ])("%s", (_, entry, texts) => {
    show(entry);
    for (const text of texts) expect(screen.getAllByText(text, { exact: true }).length).toBeGreaterThan(0);
  });
});
