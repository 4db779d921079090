// The update state the frame holds: the dialog's content (a launcher update offer, a game that
// needs installing) and whether an installation runs. It changes only through the named
// transitions of `updateTransition`; the flows in updates.ts decide when.

/** A launcher update offered by the updater, with the operation that downloads and installs it. */
export interface LauncherUpdateOffer {
  version: string;
  downloadAndInstall(): Promise<void>;
}

/** The content of the update dialog. */
export interface UpdatePrompt {
  checkedAt: string;
  launcherUpdate: LauncherUpdateOffer | null;
  launcherError: string | null;
  gameNeedsUpdate: boolean;
  installedGameVersion: string | null;
  latestGameVersion: string;
  restartReady?: boolean;
}

export interface UpdateState {
  prompt: UpdatePrompt | null;
  installing: boolean;
}

export const initialUpdateState: UpdateState = { prompt: null, installing: false };

export type UpdateTransition =
  /** A check found something worth showing. */
  | { type: "offered"; prompt: UpdatePrompt }
  /** The dialog closes: dismissed, or nothing is left to install. */
  | { type: "closed" }
  /** The game was installed at `version`: a held prompt no longer asks for it (and closes when it offered nothing else). */
  | { type: "gameInstalled"; version: string }
  /** The launcher update is installed; the prompt offers the restart. */
  | { type: "restartReady"; gameVersion: string }
  | { type: "installStarted" }
  | { type: "installEnded" };

export function updateTransition(state: UpdateState, transition: UpdateTransition): UpdateState {
  switch (transition.type) {
    case "offered":
      return { ...state, prompt: transition.prompt };
    case "closed":
      return state.prompt ? { ...state, prompt: null } : state;
    case "gameInstalled":
      if (!state.prompt) return state;
      // Nothing left to offer: the dialog closes rather than show two current rows.
      if (!state.prompt.launcherUpdate && !state.prompt.launcherError) return { ...state, prompt: null };
      return { ...state, prompt: { ...state.prompt, gameNeedsUpdate: false, installedGameVersion: transition.version } };
    case "restartReady":
      return state.prompt
        ? {
            ...state,
            prompt: { ...state.prompt, gameNeedsUpdate: false, installedGameVersion: transition.gameVersion, restartReady: true },
          }
        : state;
    case "installStarted":
      return { ...state, installing: true };
    case "installEnded":
      return { ...state, installing: false };
  }
}
