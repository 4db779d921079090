// The match launched last and not yet seen completed. Every successful launch (lobby, ranked,
// single player) remembers it here; the match watch reads it back, also after a restart.

import type { Frame } from "../app/frame";
import { removeStored, storageKeys, writeStored } from "../shared/storage";

/** Stores the match id and the launch time, and starts the watch by setting the frame's id. */
export function rememberActiveMatch(frame: Pick<Frame, "setActiveMatchId">, matchId: string): void {
  writeStored(storageKeys.activeMatchId, matchId);
  writeStored(storageKeys.activeMatchStartedAt, new Date().toISOString());
  frame.setActiveMatchId(matchId);
}

/** Forgets the active match in storage and in the frame; the watch stops. */
export function forgetActiveMatch(frame: Pick<Frame, "setActiveMatchId">): void {
  removeStored(storageKeys.activeMatchId);
  removeStored(storageKeys.activeMatchStartedAt);
  frame.setActiveMatchId("");
}
