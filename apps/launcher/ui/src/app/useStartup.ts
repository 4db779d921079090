// The start-up sequence and the frame's standing timers.

import { useEffect, useRef } from "react";
import { getProfile, latestRelease, listFactions, listLobbies } from "../api/routes";
import { currentPlatform } from "../api/platform";
import { hasSession } from "../api/session";
import { invokeNative } from "../native/bridge";
import { checkForUpdates, prepareGameAtStartup } from "../play/updates";
import type { Frame } from "./frame";

export const releaseRefreshMs = 900_000;
export const lobbyPollMs = 2_500;
export const sessionExpiredStatus = "Session expired. Log in to create a game.";

export function useStartup(frame: Frame): void {
  const started = useRef(false);
  const frameRef = useRef(frame);
  frameRef.current = frame;

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const f = frameRef.current;
    const ignore = () => undefined;

    // Independent of each other; a failure leaves the initial value in place.
    invokeNative<string>("launcher_log_path").then((path) => f.setLauncherLogPath(path), ignore);
    invokeNative<string>("launcher_version").then((version) => f.setLauncherVersion(version), ignore);
    invokeNative<string | null>("installed_game_version").then(
      (version) => f.setInstalledGameVersion(version),
      ignore,
    );
    listFactions().then((factions) => f.setFactions(factions), ignore);
    latestRelease(currentPlatform()).then((manifest) => f.setReleaseManifest(manifest), ignore);
    if (hasSession()) void restoreSession(f);
  }, []);

  // Release refresh.
  useEffect(() => {
    const timer = window.setInterval(() => {
      latestRelease(currentPlatform()).then(
        (manifest) => frameRef.current.setReleaseManifest(manifest),
        () => undefined,
      );
    }, releaseRefreshMs);
    return () => window.clearInterval(timer);
  }, []);

  // Every new release manifest, the first included: the automatic update check and, inside the
  // desktop shell, the start-up game preparation.
  useEffect(() => {
    if (!frame.releaseManifest) return;
    void checkForUpdates(frameRef.current, false, false);
    void prepareGameAtStartup(frameRef.current);
  }, [frame.releaseManifest]);

  // Lobby polling while signed in.
  useEffect(() => {
    if (!frame.signedIn) return undefined;
    const timer = window.setInterval(() => {
      listLobbies().then((lobbies) => frameRef.current.setLobbies(lobbies), () => undefined);
    }, lobbyPollMs);
    return () => window.clearInterval(timer);
  }, [frame.signedIn]);
}

async function restoreSession(frame: Frame): Promise<void> {
  try {
    const profile = await getProfile();
    frame.enterSession(profile, profile);
    void frame.claimDailyRewardOnSignIn(profile);
    frame.setLobbies(await listLobbies());
  } catch {
    frame.leaveSession(sessionExpiredStatus);
  }
}
