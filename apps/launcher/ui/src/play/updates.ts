// Launcher and game updates: the automatic and manual checks, the update dialog's install button,
// "Install Game Patch", and the dialog's display rules as pure functions.

import type { Frame } from "../app/frame";
import { currentPlatform } from "../api/platform";
import { latestRelease } from "../api/routes";
import type { ReleaseManifest } from "../api/types";
import { invokeNative, isDesktopShell } from "../native/bridge";
import { ensureGameReady, manifestNotLoaded } from "./gamePreparation";
import { compareVersions } from "./versions";
import type { LauncherUpdateOffer, UpdatePrompt } from "./updateState";

/** A launcher update offered by the updater, with the operation that downloads and installs it. */
export type { LauncherUpdateOffer, UpdatePrompt } from "./updateState";
export { keyOfPrompt, promptKey } from "./updateState";

export const upToDateStatus = "Tovek launcher and game are current.";
export const updaterUnavailable = "Launcher updater unavailable";

/** The version texts shown before the release answers. */
export const fallbackVersion = "0.1.0";

/** The first game artifact's first chunk, else the artifact's own URL; none without a game artifact. */
export function downloadAddress(manifest: ReleaseManifest | null): string | null {
  const artifacts = Array.isArray(manifest?.artifacts) ? (manifest.artifacts as unknown[]) : [];
  const game = artifacts.find(
    (a): a is Record<string, unknown> => !!a && typeof a === "object" && (a as Record<string, unknown>).kind === "game",
  );
  if (!game) return null;
  const chunks = Array.isArray(game.chunks) ? (game.chunks as Record<string, unknown>[]) : [];
  const first = chunks[0]?.url;
  if (typeof first === "string" && first) return first;
  return typeof game.url === "string" && game.url ? game.url : null;
}

// --- Dialog rules ------------------------------------------------------------------------------

export function dialogTitle(prompt: UpdatePrompt): string {
  if (prompt.restartReady) return "Restart required";
  if (prompt.launcherUpdate && prompt.gameNeedsUpdate) return "Launcher and game updates available";
  if (prompt.launcherUpdate) return "Launcher update available";
  if (prompt.gameNeedsUpdate) return "Game update available";
  return "Update check complete";
}

export interface DialogRow {
  text: string;
  highlighted: boolean;
}

export function launcherRow(prompt: UpdatePrompt, runningVersion: string): DialogRow {
  if (prompt.launcherUpdate) {
    return { text: `${runningVersion} -> ${prompt.launcherUpdate.version}`, highlighted: true };
  }
  if (prompt.launcherError) {
    return { text: `No installable package for this platform (${runningVersion})`, highlighted: false };
  }
  return { text: `Current ${runningVersion}`, highlighted: false };
}

export function gameRow(prompt: UpdatePrompt, releaseGameVersion: string | undefined): DialogRow {
  if (prompt.gameNeedsUpdate) {
    return {
      text: `${prompt.installedGameVersion ?? "Not installed"} -> ${prompt.latestGameVersion}`,
      highlighted: true,
    };
  }
  const installed = prompt.installedGameVersion ?? releaseGameVersion ?? prompt.latestGameVersion;
  return { text: `Current ${installed}`, highlighted: false };
}

export function launcherNote(prompt: UpdatePrompt): string | null {
  return prompt.launcherError && !prompt.launcherUpdate
    ? `Launcher updater response: ${prompt.launcherError}`
    : null;
}

export interface DialogButtons {
  install: { label: string; disabled: boolean } | null;
  restart: boolean;
  laterDisabled: boolean;
  dismissDisabled: boolean;
}

export function dialogButtons(prompt: UpdatePrompt, installing: boolean): DialogButtons {
  const restart = prompt.restartReady === true;
  const blocked = installing || restart;
  return {
    restart,
    install: restart
      ? null
      : {
          label: installing ? "Updating..." : prompt.launcherUpdate ? "Download & Restart" : "Download Update",
          disabled: installing || (!prompt.launcherUpdate && !prompt.gameNeedsUpdate),
        },
    laterDisabled: blocked,
    dismissDisabled: blocked,
  };
}

// --- The updater (a separate module, fetched at its first use) ---------------------------------

type UpdaterModule = typeof import("./launcherUpdater");
let updaterModule: Promise<UpdaterModule> | null = null;

function loadUpdater(): Promise<UpdaterModule> {
  if (!updaterModule) {
    updaterModule = import("./launcherUpdater");
    // A module that failed to load is fetched again at the next check.
    updaterModule.catch(() => {
      updaterModule = null;
    });
  }
  return updaterModule;
}

// Native commands fail with a plain text whose detail is in the launcher log; only error objects
// carry a message meant for the player.
function failureMessage(failure: unknown): string | null {
  return failure instanceof Error && failure.message ? failure.message : null;
}

// --- Routines ----------------------------------------------------------------------------------

type UpdateFrame = Pick<
  Frame,
  | "releaseManifest" | "updateCheck" | "gamePreparation" | "setGamePreparing" | "setInstalledGameVersion"
  | "setStatus" | "updateState" | "updatePrompt"
>;

/** Checks launcher and game; opens the update dialog when there is something to do. */
export async function checkForUpdates(frame: UpdateFrame, manual: boolean, forcePrompt: boolean): Promise<void> {
  const manifest = frame.releaseManifest;
  if (!manifest || !frame.updateCheck.claim()) return;
  try {
    const latestGameVersion = String(manifest.gameVersion ?? "");
    let launcherUpdate: LauncherUpdateOffer | null = null;
    let launcherError: string | null = null;
    let installed: string | null = null;
    if (isDesktopShell) {
      try {
        launcherUpdate = await (await loadUpdater()).checkLauncherUpdate();
      } catch (failure) {
        launcherError = failureMessage(failure) ?? updaterUnavailable;
      }
      try {
        installed = (await invokeNative<string | null>("installed_game_version")) ?? null;
        frame.setInstalledGameVersion(installed);
      } catch {
        installed = null;
      }
    }
    const gameNeedsUpdate =
      isDesktopShell && (installed === null || compareVersions(installed, latestGameVersion) < 0);
    const worthShowing = !!launcherUpdate || gameNeedsUpdate || (forcePrompt && !!launcherError);
    if (worthShowing) {
      // The update store holds the dismissed key and drops an automatic offer equal to it.
      frame.updateState({
        type: "offered",
        unlessDismissed: !forcePrompt,
        prompt: {
          checkedAt: new Date().toISOString(),
          launcherUpdate,
          launcherError,
          gameNeedsUpdate,
          installedGameVersion: installed,
          latestGameVersion,
        },
      });
    } else if (manual) {
      frame.setStatus(upToDateStatus);
    }
  } finally {
    frame.updateCheck.release();
  }
}

/**
 * The manual check ("Check for updates", "Launcher Update", "Check Launcher Update"): asks the
 * service for its latest release first, so a release published since the last refresh is found,
 * then checks with both manual and forcePrompt set. A release that differs from the held one is
 * held as a new manifest (which starts its own preparation); a failed request keeps the held one.
 */
export async function manualUpdateCheck(frame: UpdateFrame & Pick<Frame, "setReleaseManifest">): Promise<void> {
  let manifest = frame.releaseManifest;
  try {
    const fresh = await latestRelease(currentPlatform());
    if (!manifest || JSON.stringify(fresh) !== JSON.stringify(manifest)) {
      frame.setReleaseManifest(fresh);
      manifest = fresh;
    }
  } catch {
    // The held release stays.
  }
  await checkForUpdates({ ...frame, releaseManifest: manifest }, true, true);
}

/** Remembers the prompt as dismissed and hides the dialog. */
export function dismissPrompt(frame: Pick<Frame, "updateState">): void {
  frame.updateState({ type: "dismissed" });
}

/** The update dialog's install button. */
export async function installPendingUpdates(frame: UpdateFrame): Promise<void> {
  const manifest = frame.releaseManifest;
  const prompt = frame.updatePrompt;
  if (!manifest || !prompt) return;
  frame.updateState({ type: "installStarted" });
  try {
    if (prompt.gameNeedsUpdate) await ensureGameReady(frame, "manual");
    const offer = prompt.launcherUpdate;
    if (offer) {
      frame.setStatus(`Downloading launcher ${offer.version}...`);
      await offer.downloadAndInstall();
      frame.updateState({ type: "restartReady", gameVersion: String(manifest.gameVersion ?? "") });
      frame.setStatus("Launcher update installed. Restarting Tovek...");
      await invokeNative("relaunch_launcher");
      return;
    }
    frame.updateState({ type: "closed" });
    frame.setStatus("Tovek is up to date.");
  } catch (failure) {
    frame.setStatus(failureMessage(failure) ?? "Could not install updates");
  } finally {
    frame.updateState({ type: "installEnded" });
  }
}

/** The dialog's "Restart Tovek" button. */
export async function restartLauncher(frame: Pick<Frame, "setStatus">): Promise<void> {
  try {
    await invokeNative("relaunch_launcher");
  } catch (failure) {
    frame.setStatus(failureMessage(failure) ?? "Could not restart launcher");
  }
}

/** "Install Game Patch". */
export async function installGame(frame: UpdateFrame): Promise<void> {
  if (!frame.releaseManifest) {
    frame.setStatus(manifestNotLoaded);
    return;
  }
  try {
    const game = await ensureGameReady(frame, "manual");
    frame.setStatus(`Installed game ${game.version} at ${game.executable}`);
  } catch (failure) {
    frame.setStatus(failureMessage(failure) ?? "Could not install game update");
  }
}

/** The start-up preparation, run for every new release manifest inside the desktop shell. */
export async function prepareGameAtStartup(frame: UpdateFrame): Promise<void> {
  if (!isDesktopShell || !frame.releaseManifest) return;
  try {
    await ensureGameReady(frame, "startup");
  } catch (failure) {
    const message = failureMessage(failure);
    frame.setStatus(message ? `Could not prepare game: ${message}` : "Could not prepare game files");
  }
}
