import { describe, expect, it } from "vitest";
import { crownsAvailable, dailyRewardLine, objectiveText, progressPercent, tabItems, tabLabel, type RewardItem } from "./rules";

const item = (id: string, reward: number, completed: boolean, cadence?: string): RewardItem => ({
  id, title: id, description: "", rewardCurrency: reward, cadence, progress: { progress: 1, target: 2, completed },
});

describe("rewards rules", () => {
  it.each([
    [{ type: "play_matches" }, "Play matches"],
    [{ type: "win_matches" }, "Win matches"],
    [{ type: "win_with_faction", factionId: "free_rotation" }, "Win with free rotation"],
    [{ type: "win_with_faction", factionId: "plague-court" }, "Win with plague court"],
    [{ type: "win_with_faction" }, "Win with faction"],
    [{ type: "win_with_distinct_factions" }, "Win with different factions"],
    [{ type: "kills_with_unit", unitType: "heavy-infantry" }, "Kills with heavy infantry"],
    [{ type: "kills_with_unit" }, "Kills with unit"],
    [{ type: "kills_with_unit_class", unitClass: "ranged" }, "Kills with ranged"],
    [{ type: "kills_with_unit_class" }, "Kills with class"],
    [{ type: "build_unit", unitType: "bolt-thrower" }, "Build bolt thrower"],
    [{ type: "build_unit" }, "Build unit"],
    [{ type: "build_unit_class", unitClass: "cavalry" }, "Build cavalry"],
    [{ type: "build_unit_class" }, "Build units"],
    [{ type: "reach_rank_gold" }, "reach rank gold"],
  ])("objective %j reads %s", (objective, text) => {
    expect(objectiveText(objective)).toBe(text);
  });

  it.each([
    [{ progress: 1, target: 3 }, 33],
    [{ progress: 2, target: 3 }, 67],
    [{ progress: 5, target: 3 }, 100],
    [{ progress: -1, target: 3 }, 0],
    [{ progress: 3, target: 0 }, 0],
    [{ progress: 3, target: -2 }, 0],
    [undefined, 0],
  ])("progress %j fills %i%%", (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent);
  });

  it("a tab shows its cadence's quests or every achievement, and counts only open rewards", () => {
    const quests = [item("d1", 50, false, "daily"), item("d2", 75, true, "daily"), item("w1", 200, false, "weekly")];
    const achievements = [item("a1", 300, false), item("a2", 100, true)];
    expect(tabItems(quests, achievements, "daily").map((q) => q.id)).toEqual(["d1", "d2"]);
    expect(tabItems(quests, achievements, "seasonal")).toEqual([]);
    expect(tabItems(quests, achievements, "achievements").map((q) => q.id)).toEqual(["a1", "a2"]);
    expect(crownsAvailable(tabItems(quests, achievements, "daily"))).toBe(50);
    expect(["daily", "achievements"].map((t) => tabLabel(t as "daily"))).toEqual(["Daily", "Achievements"]);
  });

  it.each([
    [{ bestStreak: 4, canClaim: true, nextRewardCurrency: 60 }, "Best streak 4. Next login reward: 60 crowns."],
    [{ bestStreak: 4, canClaim: false, rewardCurrency: 50 }, "Best streak 4. Claimed today: 50 crowns."],
    [undefined, "Best streak 0. Claimed today: 0 crowns."],
  ])("daily reward %j reads %s", (daily, line) => {
    expect(dailyRewardLine(daily)).toBe(line);
  });
});
