// The ranked screen's table of queues and the pure rules that turn the profile, the ladders and
// the polled session into what each queue card shows.

import type { Profile, RankedMatch, RankedSession, Unlock } from "../../api/types";

export interface RankedQueue {
  id: string;
  label: string;
  partyRule: string;
  description: string;
  ratingLabel: string;
  /** Which rating field is shown, and which field holds its last change. */
  adjusted: boolean;
}

export const rankedQueues: readonly RankedQueue[] = [
  { id: "ranked_1v1_solo", label: "Ranked Duel", partyRule: "Solo only",
    description: "A direct 1v1 queue with faction select after match found.", ratingLabel: "Elo", adjusted: false },
  { id: "ranked_3v3_solo", label: "Ranked 3v3 Solo", partyRule: "Solo only",
    description: "Queue alone. Tovek assigns both teams.", ratingLabel: "Adjusted Elo", adjusted: true },
  { id: "ranked_3v3_team", label: "Ranked 3v3 Team", partyRule: "Full team of 3 only",
    description: "Premade team queue with no partial parties.", ratingLabel: "Adjusted Elo", adjusted: true },
  { id: "hero_survival_coop", label: "Hero Survival", partyRule: "Co-op PvE",
    description: "Boss-route survival rating. Level is the headline result, kills break ties.",
    ratingLabel: "Survival Elo", adjusted: true },
];

export const heroSurvivalQueueId = "hero_survival_coop";

export function queueLabel(queueId: string): string {
  return rankedQueues.find((q) => q.id === queueId)?.label ?? "ranked";
}

export interface RatingEntry {
  queueId: string;
  elo?: number;
  adjustedElo?: number;
  lastDelta?: number;
  lastAdjustedDelta?: number;
  wins?: number;
  losses?: number;
  visibleTier?: string;
}

export function ratingEntries(profile: Profile | null): RatingEntry[] {
  const list = profile?.ratings;
  if (!Array.isArray(list)) return [];
  return list.filter((r): r is RatingEntry => typeof r === "object" && r !== null && "queueId" in r);
}

export interface RatingView {
  rating: number;
  record: string;
  tier: string;
  /** The last change as shown ("+8", "-12"), or null when it was zero or unknown. */
  lastChange: string | null;
}

export function ratingView(queue: RankedQueue, entry: RatingEntry | undefined): RatingView {
  const rating = (queue.adjusted ? entry?.adjustedElo : entry?.elo) ?? 1000;
  const delta = (queue.adjusted ? entry?.lastAdjustedDelta : entry?.lastDelta) ?? 0;
  return {
    rating,
    record: entry ? `${entry.wins ?? 0}-${entry.losses ?? 0}` : "0-0",
    tier: entry?.visibleTier || "Bronze",
    lastChange: delta === 0 ? null : delta > 0 ? `+${delta}` : String(delta),
  };
}

/** "{minutes}m {seconds}s" with two-digit seconds; negative spans show as zero. */
export function formatSpan(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}m ${String(total % 60).padStart(2, "0")}s`;
}

export interface Eligibility {
  eligible: boolean;
  required: number;
  accessible: number;
  unlocks: Record<string, Unlock>;
}

export function eligibility(profile: Profile | null): Eligibility {
  const p = profile?.progression ?? {};
  const unlocks = p.unlocks?.ranked ?? {};
  return {
    eligible: p.rankedEligible === true,
    required: typeof p.rankedRequiredFactionAccess === "number" ? p.rankedRequiredFactionAccess : 3,
    accessible: typeof p.accessibleFactionCount === "number" ? p.accessibleFactionCount : 0,
    unlocks,
  };
}

/** The text of one requirement block of a player who is not yet eligible. */
export function requirementText(unlock: Eligibility["unlocks"][string] | undefined): string {
  if (!unlock) return "Loading";
  if (unlock.unlocked) return "Unlocked";
  return `${unlock.progress ?? 0}/${unlock.target ?? 0} - ${unlock.reason ?? ""}`;
}

export interface QueueButtonInput {
  queue: RankedQueue;
  hasProfile: boolean;
  elig: Eligibility;
  currentQueueId: string;
  busy: string;
}

export function queueButton({ queue, hasProfile, elig, currentQueueId, busy }: QueueButtonInput) {
  const unlock = elig.unlocks[queue.id];
  const unlocked = unlock?.unlocked === true;
  let label: string;
  if (queue.id === heroSurvivalQueueId) label = "Play From Hero Survival";
  else if (busy === queue.id) label = "Queueing...";
  else if (!hasProfile) label = "Log in to queue";
  else if (unlocked) label = "Queue";
  else label = unlock?.reason || `Unlock ${elig.required} factions`;
  const disabled =
    queue.id === heroSurvivalQueueId || !hasProfile || !unlocked ||
    (currentQueueId !== "" && currentQueueId !== queue.id) || busy !== "";
  return { label, disabled };
}

export type { RankedMatch, RankedSession } from "../../api/types";

export function currentQueueId(session: RankedSession | null): string {
  return session?.ticket?.queueId ?? session?.match?.queueId ?? "";
}

export function matchPlayers(match: RankedMatch): string[] {
  return [...(match.teamA ?? []), ...(match.teamB ?? [])];
}
