// Pure rules of the Rewards screen: objective texts, progress bars, the tabs and what they offer.

export interface RewardProgress {
  progress?: number;
  target?: number;
  completed?: boolean;
  rewardedAt?: string | null;
}

export interface Objective {
  type: string;
  factionId?: string;
  unitType?: string;
  unitClass?: string;
}

export interface RewardItem {
  id: string;
  title: string;
  description: string;
  rewardCurrency: number;
  objective?: Objective;
  progress?: RewardProgress;
  /** Quests only. */
  cadence?: string;
  /** Achievements only. */
  badge?: string;
}

export interface DailyRewardState {
  streak?: number;
  bestStreak?: number;
  canClaim?: boolean;
  nextRewardCurrency?: number;
  rewardCurrency?: number;
}

export type RewardTab = "daily" | "weekly" | "seasonal" | "achievements";
export const rewardTabs: readonly RewardTab[] = ["daily", "weekly", "seasonal", "achievements"];

export function tabLabel(tab: RewardTab): string {
  return tab.charAt(0).toUpperCase() + tab.slice(1);
}

const spaced = (text: string) => text.replaceAll("-", " ");

export function objectiveText(objective: Objective | undefined): string {
  const type = objective?.type ?? "";
  switch (type) {
    case "play_matches":
      return "Play matches";
    case "win_matches":
      return "Win matches";
    case "win_with_faction":
      return objective?.factionId === "free_rotation"
        ? "Win with free rotation"
        : `Win with ${spaced(objective?.factionId || "faction")}`;
    case "win_with_distinct_factions":
      return "Win with different factions";
    case "kills_with_unit":
      return `Kills with ${spaced(objective?.unitType || "unit")}`;
    case "kills_with_unit_class":
      return `Kills with ${objective?.unitClass || "class"}`;
    case "build_unit":
      return `Build ${spaced(objective?.unitType || "unit")}`;
    case "build_unit_class":
      return `Build ${objective?.unitClass || "units"}`;
    default:
      return type.replaceAll("_", " ");
  }
}

/** Fill of a progress bar in whole per cent, 0 to 100; an empty bar when the target is not positive. */
export function progressPercent(progress: RewardProgress | undefined): number {
  const target = progress?.target ?? 0;
  if (!(target > 0)) return 0;
  const percent = Math.round(((progress?.progress ?? 0) / target) * 100);
  return Math.min(100, Math.max(0, percent));
}

export function isCompleted(item: RewardItem): boolean {
  return item.progress?.completed === true;
}

export function tabItems(quests: readonly RewardItem[], achievements: readonly RewardItem[], tab: RewardTab): RewardItem[] {
  return tab === "achievements" ? [...achievements] : quests.filter((q) => q.cadence === tab);
}

/** Crowns the shown items still pay out. */
export function crownsAvailable(items: readonly RewardItem[]): number {
  return items.filter((item) => !isCompleted(item)).reduce((sum, item) => sum + (item.rewardCurrency ?? 0), 0);
}

export function dailyRewardLine(daily: DailyRewardState | undefined): string {
  const best = `Best streak ${daily?.bestStreak ?? 0}.`;
  return daily?.canClaim
    ? `${best} Next login reward: ${daily.nextRewardCurrency ?? 0} crowns.`
    : `${best} Claimed today: ${daily?.rewardCurrency ?? 0} crowns.`;
}
