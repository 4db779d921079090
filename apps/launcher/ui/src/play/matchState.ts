// The active match as the frame holds it: the match launched last and not yet seen completed,
// and once it completes, the match shown after the game with the progression it brought. It
// changes only through the named transitions of `matchTransition`; storing the active id for a
// restart is play/activeMatch's part.

import type { MatchRecord } from "../api/types";

/** What a completed match earned: crowns, the wallet now, and the quests and achievements paid. */
export interface ProgressionDelta {
  currencyEarned: number;
  wallet: number;
  quests: string[];
  achievements: string[];
}

export interface MatchState {
  activeMatchId: string;
  postGameMatch: MatchRecord | null;
  progressionDelta: ProgressionDelta | null;
}

export const noMatch: MatchState = { activeMatchId: "", postGameMatch: null, progressionDelta: null };

export type MatchTransition =
  /** A launch succeeded: the match is watched from now on. */
  | { type: "launched"; matchId: string }
  /** The watch ends without a result to show (or the result is shown elsewhere). */
  | { type: "forgotten" }
  /** The watched match completed: it is shown after the game; its progression follows. */
  | { type: "completed"; match: MatchRecord }
  /** The progression the completed match brought, once the profile was read again. */
  | { type: "progressionRead"; delta: ProgressionDelta }
  /** The result went to the run history instead of the after-game screen. */
  | { type: "handedToHistory" }
  /** Log out: nothing of the player's matches stays. */
  | { type: "cleared" };

export function matchTransition(state: MatchState, transition: MatchTransition): MatchState {
  switch (transition.type) {
    case "launched":
      return { ...state, activeMatchId: transition.matchId };
    case "forgotten":
      return state.activeMatchId ? { ...state, activeMatchId: "" } : state;
    case "completed":
      return { activeMatchId: "", postGameMatch: transition.match, progressionDelta: null };
    case "progressionRead":
      return state.postGameMatch ? { ...state, progressionDelta: transition.delta } : state;
    case "handedToHistory":
      return { ...state, postGameMatch: null, progressionDelta: null };
    case "cleared":
      return noMatch;
  }
}
