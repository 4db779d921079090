// Makes sure the installed game is at least the held release's version before anything starts
// it. One preparation runs at a time; every caller that arrives meanwhile shares its outcome.

import type { Frame } from "../app/frame";
import { invokeNative, isDesktopShell } from "../native/bridge";
import { clearInstallProgress } from "./installProgress";
import { compareVersions } from "./versions";

export type PreparationReason = "startup" | "launch" | "manual";

/** The installed game as the native installer reports it. */
export interface InstalledGame {
  version: string;
  executable: string;
}

export const manifestNotLoaded = "Release manifest is not loaded yet";

type PreparationFrame = Pick<
  Frame,
  | "releaseManifest" | "gamePreparation" | "setGamePreparing" | "setInstalledGameVersion" | "setStatus"
  | "updateState"
>;

export function ensureGameReady(frame: PreparationFrame, reason: PreparationReason): Promise<InstalledGame> {
  const manifest = frame.releaseManifest;
  if (!manifest) return Promise.reject(new Error(manifestNotLoaded));
  const gameVersion = String(manifest.gameVersion ?? "");
  if (!isDesktopShell) {
    return Promise.resolve({ version: gameVersion, executable: "browser preview" });
  }
  const running = frame.gamePreparation.running();
  if (running) return running;

  frame.setGamePreparing(true);
  clearInstallProgress();
  return frame.gamePreparation.run(
    async () => {
      const installed = await readInstalledGame(frame);
      if (installed && compareVersions(installed.version, gameVersion) >= 0) return installed;
      frame.setStatus(
        reason === "startup"
          ? `Preparing Tovek game ${gameVersion}...`
          : `Downloading Tovek game ${gameVersion} before launch...`,
      );
      const result = await invokeNative<InstalledGame>("install_game_update", { manifest });
      frame.setInstalledGameVersion(result.version);
      frame.updateState({ type: "gameInstalled", version: result.version });
      frame.setStatus(`Tovek game ${result.version} is ready.`);
      return result;
    },
    () => frame.setGamePreparing(false),
  );
}

/** Pause, resume or cancel the running installation; true when one was running to act on. */
export function pauseGameInstall(): Promise<boolean> {
  return invokeNative<boolean>("pause_game_install");
}
export function resumeGameInstall(): Promise<boolean> {
  return invokeNative<boolean>("resume_game_install");
}
export function cancelGameInstall(): Promise<boolean> {
  return invokeNative<boolean>("cancel_game_install");
}

/** What verify_game_files and repair_game_files answer. */
export interface GameFilesReport {
  version: string;
  files: number;
  bytes: number;
  problems: { path: string; problem: "missing" | "changed" | string }[];
  repaired: number;
  downloadedBytes: number;
}

export function verifyGameFiles(): Promise<GameFilesReport> {
  return invokeNative<GameFilesReport>("verify_game_files");
}
export function repairGameFiles(): Promise<GameFilesReport> {
  return invokeNative<GameFilesReport>("repair_game_files");
}

async function readInstalledGame(frame: PreparationFrame): Promise<InstalledGame | null> {
  try {
    const record = await invokeNative<InstalledGame | null>("installed_game");
    frame.setInstalledGameVersion(record?.version ?? null);
    return record ?? null;
  } catch {
    try {
      const version = await invokeNative<string | null>("installed_game_version");
      frame.setInstalledGameVersion(version);
      return version ? { version, executable: "managed install" } : null;
    } catch {
      return null;
    }
  }
}
