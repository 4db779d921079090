// The active-match watch: after any successful launch the interface polls the launched match until
// the service reports it complete, then shows the post-game summary (or, after a won Bootcamp
// lesson, starts the first campaign run). The match id and launch time are stored, so the watch
// resumes after a restart of the launcher.

import { useEffect, useRef } from "react";
import type { Frame } from "../app/frame";
import { getMatch, getProfile, listLobbies, singlePlayerHistory, updateOnboarding } from "../api/routes";
import type { Profile } from "../api/types";
import { campaigns } from "../shared/singlePlayerContent";
import { factionIndexOf } from "../shared/factions";
import { readStored, storageKeys } from "../shared/storage";
import { forgetActiveMatch } from "./activeMatch";
import { launchSinglePlayer } from "./singlePlayer";

export const matchWatchIntervalMs = 2_500;

export interface ProgressionDelta {
  currencyEarned: number;
  wallet: number;
  quests: string[];
  achievements: string[];
  [key: string]: unknown;
}

type Rewardable = Record<string, unknown>;

function crownsOf(profile: Profile | null | undefined): number | undefined {
  const value = profile?.progression?.wallet?.softCurrency;
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function itemsOf(profile: Profile | null | undefined, list: "quests" | "achievements"): Rewardable[] {
  const items = profile?.progression?.[list];
  return Array.isArray(items) ? (items.filter((i) => i && typeof i === "object") as Rewardable[]) : [];
}

// Progress sits in a nested `progress` record; older answers carried it on the item itself.
function progressOf(item: Rewardable): { completed: boolean; rewardedAt: unknown } {
  const nested = item.progress;
  const source = nested && typeof nested === "object" ? (nested as Rewardable) : item;
  return { completed: source.completed === true || item.completed === true, rewardedAt: source.rewardedAt ?? item.rewardedAt };
}

function newlyRewarded(
  before: Profile | null | undefined,
  after: Profile,
  list: "quests" | "achievements",
  label: (item: Rewardable) => string,
): string[] {
  const earlier = itemsOf(before, list);
  return itemsOf(after, list)
    .filter((item) => {
      const { completed, rewardedAt } = progressOf(item);
      if (!completed || rewardedAt === undefined || rewardedAt === null || rewardedAt === "") return false;
      const counterpart = earlier.find((e) => e.id === item.id);
      return !counterpart || progressOf(counterpart).rewardedAt !== rewardedAt;
    })
    .map((item) => `${label(item)} +${String(item.rewardCurrency ?? 0)}`);
}

/** What a completed match earned: crowns, the wallet now, and the quests and achievements paid. */
export function progressionDelta(before: Profile | null | undefined, after: Profile): ProgressionDelta {
  const wallet = crownsOf(after) ?? 0;
  const crownsBefore = before ? crownsOf(before) ?? 0 : wallet;
  return {
    currencyEarned: Math.max(0, wallet - crownsBefore),
    wallet,
    quests: newlyRewarded(before, after, "quests", (q) => String(q.title ?? "")),
    achievements: newlyRewarded(before, after, "achievements", (a) => String(a.badge ?? "")),
  };
}

/**
 * True when a history entry completed more than a second before the stored launch time, so it
 * cannot be the watched run. Without a valid launch time nothing predates it.
 */
export function predatesLaunch(completedAt: unknown, startedAt: string | null): boolean {
  const launched = Date.parse(startedAt ?? "");
  if (Number.isNaN(launched)) return false;
  const completed = Date.parse(typeof completedAt === "string" ? completedAt : "");
  return completed + 1_000 < launched;
}

export const bootcampCompleteStatus =
  "Bootcamp complete. Launching your first Western Kingdoms single-player run...";
export const historyFallbackStatus = "Loaded your latest completed run in match history.";

/** Mounted once in the app shell: watches the frame's active match while signed in. */
export function useMatchWatch(frame: Frame): void {
  const latest = useRef(frame);
  latest.current = frame;
  // Bootcamp wins already acted on; the shell lives as long as the page, so this does too.
  const handledTutorialMatches = useRef(new Set<string>()).current;
  const { signedIn, activeMatchId } = frame;

  useEffect(() => {
    if (!signedIn || !activeMatchId) return undefined;
    let stopped = false;
    // Checks overlap when the service is slow; only the first one to see the completion acts on it.
    let completed = false;
    const startedAt = readStored(storageKeys.activeMatchStartedAt);

    const historyFallback = async () => {
      const userId = latest.current.userId;
      if (!userId) return;
      let entries: unknown[];
      try {
        entries = await singlePlayerHistory({ userId, limit: 1 });
      } catch {
        return;
      }
      if (stopped) return;
      const entry = entries[0] as Record<string, unknown> | undefined;
      if (!entry) return;
      if (predatesLaunch(entry.completedAt, startedAt)) return;
      const f = latest.current;
      forgetActiveMatch(f);
      f.matchState({ type: "handedToHistory" });
      f.setView("history");
      f.setStatus(historyFallbackStatus);
    };

    const complete = (match: Record<string, unknown>) => {
      if (completed) return;
      completed = true;
      const f = latest.current;
      const wonBootcamp =
        match.kind === "singleplayer" && match.singlePlayerMode === "tutorial" && match.winnerTeam === 0;
      if (wonBootcamp) {
        const id = String(match.id ?? activeMatchId);
        if (handledTutorialMatches.has(id)) return;
        handledTutorialMatches.add(id);
        forgetActiveMatch(f);
        f.setView("singleplayer");
        f.setStatus(bootcampCompleteStatus);
        updateOnboarding({ tutorialCompleted: true })
          .then((profile) => latest.current.setProfile(profile))
          .catch(() => undefined);
        void launchSinglePlayer(f, factionIndexOf(f.factions, "western-kingdoms", 4), campaigns[0].id, "campaign");
        return;
      }
      const before = f.profile;
      f.matchState({ type: "completed", match });
      getProfile()
        .then((after) => {
          latest.current.setProfile(after);
          latest.current.matchState({ type: "progressionRead", delta: progressionDelta(before, after) });
        })
        .catch(() => undefined);
      f.setView("postgame");
      const winner = typeof match.winnerTeam === "number" ? match.winnerTeam : 0;
      f.setStatus(`Match complete: Team ${winner + 1} wins`);
      forgetActiveMatch(f);
      listLobbies()
        .then((lobbies) => latest.current.setLobbies(lobbies))
        .catch(() => undefined);
    };

    const check = async () => {
      let match: Record<string, unknown> | null;
      try {
        match = await getMatch(activeMatchId);
      } catch {
        if (!stopped) await historyFallback();
        return;
      }
      if (stopped) return;
      if (!match) {
        await historyFallback();
        return;
      }
      if (match.status === "completed") complete(match);
    };

    void check();
    const timer = window.setInterval(() => void check(), matchWatchIntervalMs);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [signedIn, activeMatchId]);
}
