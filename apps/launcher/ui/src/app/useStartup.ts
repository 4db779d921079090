// The start-up sequence and the frame's standing timers.

import { useEffect, useRef } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { getProfile, healthCheck, latestRelease, listLobbies } from "../api/routes";
import { currentPlatform } from "../api/platform";
import { currentToken, onSessionRefused, ServiceUnreachableError } from "../api/client";
import { connectionState, serviceUnreachableText, subscribeConnection } from "../api/connection";
import { lobbyPollMs, queryKeys } from "../api/queries";
import { hasSession } from "../api/session";
import { invokeNative } from "../native/bridge";
import { checkForUpdates, prepareGameAtStartup } from "../play/updates";
import type { Frame } from "./frame";

export const releaseRefreshMs = 900_000;
export const sessionExpiredStatus = "Session expired. Log in to create a game.";

export function useStartup(frame: Frame): void {
  const started = useRef(false);
  const { setReleaseManifest, releaseManifest } = frame;

  // Runs once; it needs only the frame's setters, which never change.
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const f = frame;
    const ignore = () => undefined;

    // Independent of each other; a failure leaves the initial value in place.
    invokeNative<string>("launcher_log_path").then((path) => f.setLauncherLogPath(path), ignore);
    invokeNative<string>("launcher_version").then((version) => f.setLauncherVersion(version), ignore);
    invokeNative<string | null>("installed_game_version").then(
      (version) => f.setInstalledGameVersion(version),
      ignore,
    );
    f.reloadFactions();
    if (hasSession()) void restoreSession(f);
  }, []);

  // The release manifest: read at start-up, then again every refresh interval whether or not the
  // window has the focus, and at no other time (not on the focus, not when the service is back).
  // Each answer is a new manifest, equal or not, so each one runs the automatic update check; a
  // failed read keeps the manifest held.
  const release = useQuery({
    queryKey: queryKeys.release(currentPlatform()),
    queryFn: () => latestRelease(currentPlatform()),
    refetchInterval: releaseRefreshMs,
    refetchIntervalInBackground: true,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
    staleTime: Infinity,
    structuralSharing: false,
    meta: { readAgainOnReconnect: false },
  });
  const manifest = release.data;
  useEffect(() => {
    if (manifest) setReleaseManifest(manifest);
  }, [manifest, setReleaseManifest]);

  // Every new release manifest, the first included: the automatic update check and, inside the
  // desktop shell, the start-up game preparation, with the frame of the render that holds it.
  useEffect(() => {
    if (!releaseManifest) return;
    void checkForUpdates(frame, false, false);
    void prepareGameAtStartup(frame);
  }, [releaseManifest]);
}

/** How often a service that cannot be reached is asked again. */
export const reconnectProbeMs = lobbyPollMs;
export const reconnectedStatus = "Connected to the Tovek service again.";

/**
 * While the service cannot be reached, asks it again every few seconds; when it answers, a held
 * session that could not be restored is restored, the player's data is read again and an outage
 * text on the status line gives way. Screens load again by themselves: the query layer reads each
 * answer it holds again.
 */
export function useReconnect(frame: Frame): void {
  const queryClient = useQueryClient();
  // The return is an event: it reads the session and the status line as they are when it comes,
  // through the frame's stable readers and setters.
  const {
    currentSession, setStatus, refreshPlayerData, reloadFactions, enterSession, claimDailyRewardOnSignIn, setLobbies,
    leaveSession,
  } = frame;
  useEffect(() => {
    const restoring: RestoreFrame = {
      currentSession, setStatus, enterSession, claimDailyRewardOnSignIn, setLobbies, leaveSession,
    };
    let timer: number | undefined;
    let seenRecoveries = connectionState().recoveries;
    const onChange = () => {
      const state = connectionState();
      if (!state.reachable) {
        if (timer === undefined) {
          timer = window.setInterval(() => {
            healthCheck().catch(() => undefined);
          }, reconnectProbeMs);
        }
        return;
      }
      if (timer !== undefined) window.clearInterval(timer);
      timer = undefined;
      if (state.recoveries === seenRecoveries) return;
      seenRecoveries = state.recoveries;
      setStatus((shown) => (shown.startsWith("Cannot reach the Tovek service") ? reconnectedStatus : shown));
      void queryClient.invalidateQueries({ predicate: (query) => query.meta?.readAgainOnReconnect !== false });
      const { signedIn } = currentSession();
      if (!signedIn && hasSession()) void restoreSession(restoring);
      else if (signedIn) refreshPlayerData().catch(() => undefined);
      else reloadFactions();
    };
    const unsubscribe = subscribeConnection(onChange);
    return () => {
      unsubscribe();
      if (timer !== undefined) window.clearInterval(timer);
    };
  }, [
    queryClient, currentSession, setStatus, refreshPlayerData, reloadFactions, enterSession, claimDailyRewardOnSignIn,
    setLobbies, leaveSession,
  ]);
}

/**
 * A session the service refuses while the player uses the launcher (expired, or ended from
 * elsewhere) signs the player out as at start-up. A refusal of a token no longer held (an answer
 * for the previous player) changes nothing.
 */
export function useSessionExpiry(frame: Frame): void {
  const { currentSession, leaveSession } = frame;
  useEffect(
    () =>
      onSessionRefused((token) => {
        if (currentSession().signedIn && token === currentToken()) leaveSession(sessionExpiredStatus);
      }),
    [currentSession, leaveSession],
  );
}

/** A restore needs only the frame's stable readers and setters. */
type RestoreFrame = Pick<
  Frame,
  "currentSession" | "setStatus" | "enterSession" | "claimDailyRewardOnSignIn" | "setLobbies" | "leaveSession"
>;

async function restoreSession(frame: RestoreFrame): Promise<void> {
  try {
    const profile = await getProfile();
    frame.enterSession(profile, profile);
    void frame.claimDailyRewardOnSignIn(profile);
    frame.setLobbies(await listLobbies());
  } catch (failure) {
    // An outage is no verdict on the session: it is kept and restored when the service is back.
    if (failure instanceof ServiceUnreachableError) {
      if (!frame.currentSession().signedIn) frame.setStatus(serviceUnreachableText);
      return;
    }
    frame.leaveSession(sessionExpiredStatus);
  }
}
