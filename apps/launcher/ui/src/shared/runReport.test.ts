import { describe, expect, it } from "vitest";
import {
  bossLine, bossName, groupPurchases, historyOutcome, levelUpLine, playerPurchases, purchaseLine,
  spendBarWidth, statsLine,
} from "./runReport";

const buy = (itemName: string | undefined, cost: unknown, extra: Record<string, unknown> = {}) => ({
  itemName, cost, type: "unit", ...extra,
});

describe("purchase grouping", () => {
  it.each([
    ["negative cost adds nothing", [buy("Archer", 50), buy("Archer", -30)], [{ name: "Archer", count: 2, gold: 50 }]],
    [
      "gold descending, then count, then name",
      [buy("Knight", 100), buy("Archer", 50), buy("Archer", 50), buy("Zealot", 100), buy("Bat", 100)],
      [
        { name: "Archer", count: 2, gold: 100 },
        { name: "Bat", count: 1, gold: 100 },
        { name: "Knight", count: 1, gold: 100 },
        { name: "Zealot", count: 1, gold: 100 },
      ],
    ],
    [
      "name falls back to the item id, then Unknown unit",
      [buy(undefined, 10, { itemId: "unit.archer" }), buy(undefined, 5), buy("", "7")],
      [
        { name: "unit.archer", count: 1, gold: 10 },
        { name: "Unknown unit", count: 2, gold: 5 },
      ],
    ],
  ])("%s", (_, purchases, expected) => {
    expect(groupPurchases(purchases)).toEqual(expected);
  });

  it("writes round lines and an empty round", () => {
    expect(purchaseLine([buy("Archer", 40), buy("Knight", 90), buy("Archer", 40)])).toBe(
      "1x Knight (90g), 2x Archer (80g)",
    );
    expect(purchaseLine([])).toBe("None recorded.");
  });

  it("takes the entry player's purchases by user id or slot 0", () => {
    const entry = {
      playerUserId: "usr_1",
      purchases: [
        buy("A", 1, { playerUserId: "usr_1", playerSlot: 3 }),
        buy("B", 1, { playerUserId: "ai", playerSlot: 0 }),
        buy("C", 1, { playerUserId: "ai", playerSlot: 1 }),
      ],
    };
    expect(playerPurchases(entry).map((p) => p.itemName)).toEqual(["A", "B"]);
  });
});

describe("spend bar width", () => {
  it.each([
    [100, 100, 100],
    [50, 200, 25],
    [1, 200, 8],
    [0, 200, 8],
    [0, 0, 0],
    [333, 1000, 33],
  ])("%d of %d gold is %d%%", (gold, top, width) => {
    expect(spendBarWidth(gold, top)).toBe(width);
  });
});

describe("stats line", () => {
  const entry = { playerUserId: "usr_1" };
  const round = (playerStats: unknown) => ({ round: 1, playerStats });
  const totals = { playerUserId: "usr_1", unitsSpawned: 12, kills: 5, damageDealt: 840.6 };
  it.each([
    ["no entry for the player", [{ playerUserId: "ai", playerSlot: 1, kills: 9 }], "No unit stats recorded."],
    ["totals without unit rows", [totals], "12 spawned, 5 kills, 841 damage."],
    [
      "totals when every unit row is all zero",
      [{ ...totals, byUnitType: [{ unitType: "Archer", unitsSpawned: 0, kills: 0, deaths: 0, damageDealt: 0, damageTaken: 0 }] }],
      "12 spawned, 5 kills, 841 damage.",
    ],
    [
      "one part per unit type with any count, the slot-0 entry",
      [
        {
          playerSlot: 0,
          byUnitType: [
            { unitType: "Archer", unitsSpawned: 4, kills: 2, damageDealt: 120.4 },
            { unitType: "Knight", unitsSpawned: 0, kills: 0, damageTaken: 30 },
            { unitsSpawned: 1 },
            { unitType: "Bat" },
          ],
        },
      ],
      "Archer: 4 spawned, 2 kills, 120 dmg; Knight: 0 spawned, 0 kills, 0 dmg; Unknown: 1 spawned, 0 kills, 0 dmg",
    ],
  ])("%s", (_, stats, expected) => {
    expect(statsLine(round(stats), entry)).toBe(expected);
  });
});

describe("hero survival timelines", () => {
  it.each([
    [{ unitType: "Bone Colossus", message: "Boss defeated: Lich; x" }, 1, "Bone Colossus"],
    [{ message: "Boss defeated:  Lich Queen ; at 3" }, 2, "Lich Queen"],
    [{ message: "Boss defeated: Wyrm" }, 2, "Wyrm"],
    [{ message: "something happened" }, 3, "Boss 3"],
    [{}, 1, "Boss 1"],
  ])("boss name of %j at %d", (event, position, name) => {
    expect(bossName(event, position)).toBe(name);
  });

  it.each([
    [{ seconds: 125, unitType: "Wyrm", amount: 4.6 }, 1, "2m 5s Wyrm defeated at level 5."],
    [{ seconds: 30, amount: 0 }, 2, "0m 30s Boss 2 defeated at level 1."],
    [{ seconds: 0, amount: "x" }, 1, "duration unavailable Boss 1 defeated at level ?."],
  ])("boss line of %j", (event, position, line) => {
    expect(bossLine(event, position)).toBe(line);
  });

  it.each([
    [{ seconds: 61, amount: 3, message: "Hero leveled up:" }, "1m 1s reached level 3."],
    [{ seconds: 61, amount: 3, message: "  HERO LEVELED UP   " }, "1m 1s reached level 3."],
    [{ seconds: 61, amount: 4, message: "Hero leveled up: 3 -> 4" }, "1m 1s reached level 4 from 3 -> 4."],
    [{ seconds: 61, amount: 4, message: "Boss kill bonus" }, "1m 1s reached level 4 from Boss kill bonus."],
    [{ seconds: 61, amount: 2 }, "1m 1s reached level 2."],
  ])("level line of %j", (event, line) => {
    expect(levelUpLine(event)).toBe(line);
  });
});

describe("history outcome", () => {
  it.each([
    [{ mode: "hero_survival", heroLevel: 7, furthestRound: 3 }, "Level 7"],
    [{ mode: "hero_survival", furthestRound: 3 }, "Level 3"],
    [{ mode: "campaign", won: true, furthestRound: 13 }, "Cleared"],
    [{ mode: "campaign", won: false, furthestRound: 4 }, "Reached round 4"],
  ])("%j reads %s", (entry, text) => {
    expect(historyOutcome(entry)).toBe(text);
  });
});
