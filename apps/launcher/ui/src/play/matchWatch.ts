// The active-match watch: after any successful launch the interface asks for the launched match
// every interval until the service reports it complete, then shows the post-game summary (or,
// after a won Bootcamp lesson, starts the first campaign run). The match id and launch time are
// stored, so the watch resumes after a restart of the launcher.
//
// The asks go through the query layer, each its own entry under the watched match's key: the
// query layer runs one request per key at a time, and the watch asks every interval even while an
// earlier ask is still on its way, so that a slow answer never stretches the interval. Ending the
// watch (the match is done, another one is launched, the player changes) cancels every entry under
// that key, so no answer for a match no longer watched is read. Which answer acts is the pure
// `watchTransition` below: whatever arrives, a match completes once.

import { useEffect, useRef } from "react";
import { isCancelledError, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../api/queries";
import type { Frame } from "../app/frame";
import { getMatch, getProfile, listLobbies, singlePlayerHistory, updateOnboarding } from "../api/routes";
import type { MatchRecord, Profile, SinglePlayerHistoryEntry } from "../api/types";
import { campaigns } from "../shared/singlePlayerContent";
import { factionIndexOf } from "../shared/factions";
import { readStored, storageKeys } from "../shared/storage";
import { forgetActiveMatch } from "./activeMatch";
import type { ProgressionDelta } from "./matchState";
import { launchSinglePlayer } from "./singlePlayer";

export const matchWatchIntervalMs = 2_500;

export type { ProgressionDelta } from "./matchState";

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

/** A won Bootcamp lesson: it leads to the first campaign run instead of the post-game summary. */
export function isWonBootcamp(match: MatchRecord): boolean {
  return match.kind === "singleplayer" && match.singlePlayerMode === "tutorial" && match.winnerTeam === 0;
}

// --- Which answer acts -------------------------------------------------------------------------

export interface WatchState {
  /** The match watched now; "" while none is. */
  matchId: string;
  /** The watched match's result was acted on (post-game, campaign or history): nothing acts again. */
  settled: boolean;
  /** Bootcamp wins acted on while the page lives; watching one again starts no second campaign. */
  wonBootcamps: ReadonlySet<string>;
}

export const notWatching: WatchState = { matchId: "", settled: false, wonBootcamps: new Set() };

export type WatchEvent =
  /** The watch starts (or resumes after a restart) for a match. */
  | { type: "watched"; matchId: string }
  /** The watch ends: the match is no longer the active one, or nobody is signed in. */
  | { type: "unwatched" }
  /** An ask for `matchId` answered the match (null: the service does not know it). */
  | { type: "answered"; matchId: string; match: MatchRecord | null }
  /** An ask for `matchId` failed. */
  | { type: "failed"; matchId: string }
  /** The player's latest completed run, read when the match itself could not be read. */
  | { type: "latestRun"; matchId: string; entry: SinglePlayerHistoryEntry | undefined; startedAt: string | null };

/** What the watch does after an event. */
export type WatchAction =
  | { kind: "none" }
  | { kind: "postGame"; match: MatchRecord }
  | { kind: "bootcampWon"; match: MatchRecord }
  | { kind: "readLatestRun" }
  | { kind: "toHistory" };

const none: WatchAction = { kind: "none" };

export function watchTransition(state: WatchState, event: WatchEvent): [WatchState, WatchAction] {
  switch (event.type) {
    case "watched":
      return [{ ...state, matchId: event.matchId, settled: false }, none];
    case "unwatched":
      return [state.matchId ? { ...state, matchId: "", settled: false } : state, none];
  }
  // Answers for a match no longer watched, and any answer once the result was acted on, are dropped.
  if (event.matchId !== state.matchId || state.settled) return [state, none];
  switch (event.type) {
    case "failed":
      return [state, { kind: "readLatestRun" }];
    case "answered": {
      const match = event.match;
      if (!match) return [state, { kind: "readLatestRun" }];
      if (match.status !== "completed") return [state, none];
      if (!isWonBootcamp(match)) return [{ ...state, settled: true }, { kind: "postGame", match }];
      const id = String(match.id ?? event.matchId);
      // A Bootcamp win already acted on is left alone (the watch goes on quietly), as before.
      if (state.wonBootcamps.has(id)) return [{ ...state, settled: true }, none];
      return [{ ...state, settled: true, wonBootcamps: new Set(state.wonBootcamps).add(id) }, { kind: "bootcampWon", match }];
    }
    case "latestRun":
      if (!event.entry || predatesLaunch(event.entry.completedAt, event.startedAt)) return [state, none];
      return [{ ...state, settled: true }, { kind: "toHistory" }];
  }
}

// --- The watch ---------------------------------------------------------------------------------

/** Mounted once in the app shell: watches the frame's active match while signed in. */
export function useMatchWatch(frame: Frame): void {
  const queryClient = useQueryClient();
  // Answers are events that read the frame as it is when they come (profile, factions, release).
  const latest = useRef(frame);
  latest.current = frame;
  const watch = useRef(notWatching);
  const { signedIn, activeMatchId, userId } = frame;

  useEffect(() => {
    if (!signedIn || !activeMatchId) return undefined;
    const matchId = activeMatchId;
    const watchKey = queryKeys.watchedMatch(userId, matchId);
    const startedAt = readStored(storageKeys.activeMatchStartedAt);
    let asks = 0;

    const move = (event: WatchEvent) => {
      const [next, action] = watchTransition(watch.current, event);
      watch.current = next;
      act(action);
    };

    const act = (action: WatchAction) => {
      const f = latest.current;
      switch (action.kind) {
        case "none":
          return;
        case "readLatestRun":
          if (!f.userId) return;
          queryClient
            .fetchQuery({
              queryKey: [...watchKey, "latest-run", ++asks],
              queryFn: () => singlePlayerHistory({ userId: f.userId, limit: 1 }),
              staleTime: 0,
              gcTime: 0,
            })
            .then(
              (entries) => move({ type: "latestRun", matchId, entry: entries[0], startedAt }),
              () => undefined, // the next ask tries again
            );
          return;
        case "toHistory":
          forgetActiveMatch(f);
          f.matchState({ type: "handedToHistory" });
          f.setView("history");
          f.setStatus(historyFallbackStatus);
          return;
        case "bootcampWon":
          forgetActiveMatch(f);
          f.setView("singleplayer");
          f.setStatus(bootcampCompleteStatus);
          updateOnboarding({ tutorialCompleted: true })
            .then((profile) => latest.current.setProfile(profile))
            .catch(() => undefined);
          void launchSinglePlayer(f, factionIndexOf(f.factions, "western-kingdoms", 4), campaigns[0].id, "campaign");
          return;
        case "postGame": {
          const { match } = action;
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
          return;
        }
      }
    };

    const ask = () => {
      queryClient
        .fetchQuery({
          queryKey: [...watchKey, "ask", ++asks],
          queryFn: () => getMatch(matchId),
          staleTime: 0,
          gcTime: 0,
        })
        .then(
          (match) => move({ type: "answered", matchId, match }),
          (failure: unknown) => {
            if (!isCancelledError(failure)) move({ type: "failed", matchId });
          },
        );
    };

    move({ type: "watched", matchId });
    ask();
    const timer = window.setInterval(ask, matchWatchIntervalMs);
    return () => {
      window.clearInterval(timer);
      watch.current = watchTransition(watch.current, { type: "unwatched" })[0];
      void queryClient.cancelQueries({ queryKey: watchKey });
    };
  }, [signedIn, activeMatchId, userId, queryClient]);
}
