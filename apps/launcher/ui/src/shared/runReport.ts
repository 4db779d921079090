// Pure rules of the run details shown for a single-player history entry: purchase grouping, spend
// bars, round lines, the stats line, and the boss and level timelines of Hero Survival runs.

import { formatDuration, listOf, numberOf, textOf, winnerLabel, winReasonText } from "./matchReport";

import type { SinglePlayerHistoryEntry } from "../api/types";

/** A history entry as the rules read it: any member may be missing. */
export type HistoryEntry = Partial<SinglePlayerHistoryEntry>;
export type Purchase = Record<string, unknown>;

export interface PurchaseGroup {
  name: string;
  count: number;
  gold: number;
}

/** The entry player's purchases: by user id, or the single player's slot 0. */
export function playerPurchases(entry: HistoryEntry): Purchase[] {
  return listOf(entry.purchases).filter(
    (p) => (p.playerUserId !== undefined && p.playerUserId === entry.playerUserId) || p.playerSlot === 0,
  );
}

export const isUnitPurchase = (p: Purchase) => p.type === "unit";
export const isUpgradePurchase = (p: Purchase) => p.type === "tech" || p.type === "armory";

/** By name (item name, else id, else "Unknown unit"); gold descending, then count, then name. */
export function groupPurchases(purchases: readonly Purchase[]): PurchaseGroup[] {
  const groups = new Map<string, PurchaseGroup>();
  for (const purchase of purchases) {
    const name = textOf(purchase.itemName) || textOf(purchase.itemId) || "Unknown unit";
    const group = groups.get(name) ?? { name, count: 0, gold: 0 };
    group.count += 1;
    group.gold += Math.max(0, numberOf(purchase.cost) ?? 0);
    groups.set(name, group);
  }
  return [...groups.values()].sort(
    (a, b) => b.gold - a.gold || b.count - a.count || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
  );
}

/** "{count}x {name} ({gold}g)" per name, or "None recorded.". */
export function purchaseLine(purchases: readonly Purchase[]): string {
  const groups = groupPurchases(purchases);
  if (groups.length === 0) return "None recorded.";
  return groups.map((g) => `${g.count}x ${g.name} (${g.gold}g)`).join(", ");
}

/** Width in per cent of the top unit's gold, rounded, at least 8; 0 when the top is 0. */
export function spendBarWidth(gold: number, topGold: number): number {
  if (topGold <= 0) return 0;
  return Math.max(8, Math.round((gold / topGold) * 100));
}

const statKeys = ["unitsSpawned", "kills", "deaths", "damageDealt", "damageTaken"] as const;

/** The "Stats" line of one round for the entry's player. */
export function statsLine(round: Record<string, unknown>, entry: HistoryEntry): string {
  const stats = listOf(round.playerStats).find(
    (s) => (s.playerUserId !== undefined && s.playerUserId === entry.playerUserId) || s.playerSlot === 0,
  );
  if (!stats) return "No unit stats recorded.";
  const n = (row: Record<string, unknown>, key: string) => numberOf(row[key]) ?? 0;
  const rows = listOf(stats.byUnitType).filter((row) => statKeys.some((key) => n(row, key) !== 0));
  if (rows.length > 0) {
    return rows
      .map(
        (row) =>
          `${textOf(row.unitType) || "Unknown"}: ${n(row, "unitsSpawned")} spawned, ${n(row, "kills")} kills, ${Math.round(n(row, "damageDealt"))} dmg`,
      )
      .join("; ");
  }
  return `${n(stats, "unitsSpawned")} spawned, ${n(stats, "kills")} kills, ${Math.round(n(stats, "damageDealt"))} damage.`;
}

/** Win reason and duration of a round joined by " · ". */
export function roundReasonAndDuration(round: Record<string, unknown>): string {
  return `${winReasonText(round.winReason)} · ${formatDuration(round.durationSeconds)}`;
}

/** Winner, win reason and duration of a round joined by " · ". */
export function roundHeadline(round: Record<string, unknown>): string {
  return `${winnerLabel(round.winnerTeam)} · ${roundReasonAndDuration(round)}`;
}

export function eventsOfType(entry: HistoryEntry, type: string): Record<string, unknown>[] {
  return listOf(entry.events)
    .filter((e) => e.type === type)
    .sort((a, b) => (numberOf(a.seconds) ?? 0) - (numberOf(b.seconds) ?? 0));
}

/** The event's unit type, else the text after "defeated: " in its message, else "Boss {n}". */
export function bossName(event: Record<string, unknown>, position: number): string {
  const unitType = textOf(event.unitType)?.trim();
  if (unitType) return unitType;
  const message = textOf(event.message) ?? "";
  const at = message.indexOf("defeated: ");
  if (at >= 0) {
    const name = message.slice(at + "defeated: ".length).split(";")[0].trim();
    if (name) return name;
  }
  return `Boss ${position}`;
}

/** The event's amount rounded, at least 1; "?" when it is not a number. */
export function eventLevel(event: Record<string, unknown>): string {
  const amount = numberOf(event.amount);
  return amount === undefined ? "?" : String(Math.max(1, Math.round(amount)));
}

export function bossLine(event: Record<string, unknown>, position: number): string {
  return `${formatDuration(event.seconds)} ${bossName(event, position)} defeated at level ${eventLevel(event)}.`;
}

/** "{time} reached level {n}", " from {rest}" when the message says more, and a full stop. */
export function levelUpLine(event: Record<string, unknown>): string {
  const rest = (textOf(event.message) ?? "").replace(/^\s*hero leveled up\s*:?\s*/i, "").trim();
  return `${formatDuration(event.seconds)} reached level ${eventLevel(event)}${rest ? ` from ${rest}` : ""}.`;
}

/** Level reached and bosses defeated of a Hero Survival run. */
export function heroRunFigures(entry: HistoryEntry): { level: number; bosses: number; kills: number } {
  return {
    level: numberOf(entry.heroLevel) ?? numberOf(entry.furthestRound) ?? 0,
    bosses: numberOf(entry.heroBossesDefeated) ?? eventsOfType(entry, "hero_boss_defeated").length,
    kills: numberOf(entry.heroKills) ?? 0,
  };
}

/** The outcome column of a history row. */
export function historyOutcome(entry: HistoryEntry): string {
  if (entry.mode === "hero_survival") {
    return `Level ${String(numberOf(entry.heroLevel) ?? entry.furthestRound ?? 0)}`;
  }
  return entry.won === true ? "Cleared" : `Reached round ${String(entry.furthestRound ?? 0)}`;
}

/** The spend column of a history row (the pictogram is drawn beside it). */
export function historySpend(entry: HistoryEntry): string {
  if (entry.mode === "hero_survival") return `${numberOf(entry.heroKills) ?? 0} kills`;
  return `${String(entry.goldSpent ?? 0)}g`;
}

/** Completion time as month (short), day, hour and two-digit minute in the local format. */
export function completionTime(value: unknown): string {
  const time = Date.parse(textOf(value) ?? "");
  if (Number.isNaN(time)) return "";
  return new Date(time).toLocaleString(undefined, {
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
  });
}
