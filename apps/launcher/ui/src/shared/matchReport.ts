// Pure rules of match reports, read by the post-game summary and the run details: durations, the
// sides of a match and whether a single-player match was lost.

import type { MatchRecord as ServiceMatch } from "../api/types";

/** A match as the rules read it: any member may be missing. */
export type MatchRecord = Partial<ServiceMatch>;

export function numberOf(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

export function textOf(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

export function listOf(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value)
    ? value.filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null)
    : [];
}

export function objectOf(value: unknown): Record<string, unknown> | undefined {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : undefined;
}

/** "{minutes}m {seconds}s" of the rounded seconds; missing, 0 or negative: "duration unavailable". */
export function formatDuration(seconds: unknown): string {
  const value = numberOf(seconds);
  if (value === undefined || value <= 0) return "duration unavailable";
  const whole = Math.round(value);
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}

/** "No winner", or "Team {winnerTeam + 1}". */
export function winnerLabel(winnerTeam: unknown): string {
  const team = numberOf(winnerTeam);
  return team === undefined ? "No winner" : `Team ${team + 1}`;
}

/** Underscores shown as spaces; "unknown" when missing. */
export function winReasonText(reason: unknown): string {
  const text = textOf(reason);
  return text ? text.replace(/_/g, " ") : "unknown";
}

/** "{team0}-{team1}", or "-" without a score. */
export function scoreText(score: unknown): string {
  const s = objectOf(score);
  if (!s) return "-";
  return `${String(s.team0 ?? "-")}-${String(s.team1 ?? "-")}`;
}

export interface Sides {
  player?: Record<string, unknown>;
  opponent?: Record<string, unknown>;
}

/** The player's side: his participant on team 0, else any team-0 one; the opponent: the first on team 1. */
export function matchSides(match: MatchRecord, userId: string): Sides {
  const participants = listOf(match.participants);
  const teamZero = participants.filter((p) => p.team === 0);
  return {
    player: teamZero.find((p) => p.userId === userId) ?? teamZero[0],
    opponent: participants.find((p) => p.team === 1),
  };
}

export function isLostSinglePlayerMatch(match: MatchRecord, userId: string): boolean {
  if (match.kind !== "singleplayer") return false;
  const { player } = matchSides(match, userId);
  const winner = numberOf(match.winnerTeam);
  return player !== undefined && winner !== undefined && winner !== player.team;
}

export interface SummaryPlayer {
  userId: string;
  displayName: string;
  team: number;
  factionId: string;
  kills: number;
  deaths: number;
  damageDealt: number;
}

/** The report's players, or the participants with every total 0 when there is no report. */
export function summaryPlayers(match: MatchRecord): SummaryPlayer[] {
  const report = objectOf(match.report);
  const participants = listOf(match.participants);
  const source = report ? listOf(report.players) : participants;
  return source.map((p) => {
    const totals = report ? objectOf(p.totals) ?? {} : {};
    // Games may leave names and factions out of their report; the match record has them.
    const known = participants.find((q) => q.userId === p.userId) ?? {};
    return {
      userId: textOf(p.userId) ?? "",
      displayName: textOf(p.displayName) ?? textOf(known.displayName) ?? textOf(p.userId) ?? "",
      team: numberOf(p.team) ?? numberOf(known.team) ?? 0,
      factionId: textOf(p.factionId) ?? textOf(known.factionId) ?? "",
      kills: numberOf(totals.kills) ?? 0,
      deaths: numberOf(totals.deaths) ?? 0,
      damageDealt: numberOf(totals.damageDealt) ?? 0,
    };
  });
}

/** Team number shown in the heading: match winner, else the report's, else 0; plus one. */
export function winningTeamNumber(match: MatchRecord): number {
  const report = objectOf(match.report);
  return (numberOf(match.winnerTeam) ?? numberOf(report?.winnerTeam) ?? 0) + 1;
}
