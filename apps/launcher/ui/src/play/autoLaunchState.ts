// The lobbies this page has entered by itself once their host started them. A lobby is claimed
// before its launch is asked for, so a list that arrives while the ask is on its way does not
// launch it a second time; a launch that fails, or whose answer a newer list made stale, gives
// the lobby back so that the next list tries again. It changes only through `autoLaunchTransition`.

export type AutoLaunchTransition =
  /** The lobby's launch is asked for. */
  | { type: "claimed"; lobbyId: string }
  /** The ask failed or its answer came too late: the lobby may be launched again. */
  | { type: "givenBack"; lobbyId: string };

export function autoLaunchTransition(
  state: ReadonlySet<string>,
  transition: AutoLaunchTransition,
): ReadonlySet<string> {
  switch (transition.type) {
    case "claimed":
      return state.has(transition.lobbyId) ? state : new Set(state).add(transition.lobbyId);
    case "givenBack": {
      if (!state.has(transition.lobbyId)) return state;
      const next = new Set(state);
      next.delete(transition.lobbyId);
      return next;
    }
  }
}

/** Read synchronously after an await, so it is held outside React's state. */
export interface AutoLaunchStore {
  /** True while the lobby is claimed. */
  claimed(lobbyId: string): boolean;
  move(transition: AutoLaunchTransition): void;
}

export function createAutoLaunchStore(): AutoLaunchStore {
  let state: ReadonlySet<string> = new Set();
  return {
    claimed: (lobbyId) => state.has(lobbyId),
    move: (transition) => {
      state = autoLaunchTransition(state, transition);
    },
  };
}
