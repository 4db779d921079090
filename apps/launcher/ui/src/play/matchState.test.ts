import { describe, expect, it } from "vitest";
import { matchTransition, noMatch, type MatchState, type MatchTransition } from "./matchState";

const match = { id: "match_1", status: "completed", winnerTeam: 0 };
const watching: MatchState = { ...noMatch, activeMatchId: "match_1" };
const shown: MatchState = { activeMatchId: "", postGameMatch: match, progressionDelta: null };
const delta = { currencyEarned: 50, wallet: 150, quests: [], achievements: [] };

describe("active match transitions", () => {
  it.each<[string, MatchState, MatchTransition, MatchState]>([
    ["a launch starts the watch", noMatch, { type: "launched", matchId: "match_1" }, watching],
    ["a later launch replaces it", watching, { type: "launched", matchId: "match_2" }, { ...noMatch, activeMatchId: "match_2" }],
    ["forgetting ends the watch", watching, { type: "forgotten" }, noMatch],
    ["completion shows the match and ends the watch", watching, { type: "completed", match }, shown],
    ["completion drops the previous match's progression", { ...shown, progressionDelta: delta }, { type: "completed", match },
      shown],
    ["the progression follows the shown match", shown, { type: "progressionRead", delta }, { ...shown, progressionDelta: delta }],
    ["a progression with nothing shown is dropped", noMatch, { type: "progressionRead", delta }, noMatch],
    ["handing to the history clears the after-game screen", { ...shown, progressionDelta: delta }, { type: "handedToHistory" },
      noMatch],
    ["log out clears everything", { activeMatchId: "m", postGameMatch: match, progressionDelta: delta }, { type: "cleared" }, noMatch],
  ])("%s", (_case, state, transition, next) => {
    expect(matchTransition(state, transition)).toEqual(next);
  });
});
