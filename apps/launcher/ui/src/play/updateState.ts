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
  /** The key of the prompt the player dismissed last: the automatic check does not offer it again. */
  dismissedKey: string | null;
}

export const initialUpdateState: UpdateState = { prompt: null, installing: false, dismissedKey: null };

/** What tells two prompts apart: the launcher update offered, the latest game and the installed one. */
export function promptKey(
  launcherUpdateVersion: string | null | undefined,
  latestGameVersion: string,
  installedGameVersion: string | null | undefined,
): string {
  return [launcherUpdateVersion ?? "launcher-current", latestGameVersion, installedGameVersion ?? "missing"].join(":");
}

export function keyOfPrompt(prompt: UpdatePrompt): string {
  return promptKey(prompt.launcherUpdate?.version, prompt.latestGameVersion, prompt.installedGameVersion);
}

export type UpdateTransition =
  /**
   * A check found something worth showing. With `unlessDismissed` (the automatic check) a prompt
   * equal to the one dismissed last is not shown again.
   */
  | { type: "offered"; prompt: UpdatePrompt; unlessDismissed?: boolean }
  /** The dialog closes: nothing is left to install. */
  | { type: "closed" }
  /** The player dismissed the dialog: its prompt is remembered as dismissed. */
  | { type: "dismissed" }
  /** The game was installed at `version`: a held prompt no longer asks for it (and closes when it offered nothing else). */
  | { type: "gameInstalled"; version: string }
  /** The launcher update is installed; the prompt offers the restart. */
  | { type: "restartReady"; gameVersion: string }
  | { type: "installStarted" }
  | { type: "installEnded" };

export function updateTransition(state: UpdateState, transition: UpdateTransition): UpdateState {
  switch (transition.type) {
    case "offered":
      if (transition.unlessDismissed && keyOfPrompt(transition.prompt) === state.dismissedKey) return state;
      return { ...state, prompt: transition.prompt };
    case "closed":
      return state.prompt ? { ...state, prompt: null } : state;
    case "dismissed":
      return state.prompt ? { ...state, prompt: null, dismissedKey: keyOfPrompt(state.prompt) } : state;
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
