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
    if (manifest) frameRef.current.setReleaseManifest(manifest);
  }, [manifest]);

  // Every new release manifest, the first included: the automatic update check and, inside the
  // desktop shell, the start-up game preparation.
  useEffect(() => {
    if (!frame.releaseManifest) return;
    void checkForUpdates(frameRef.current, false, false);
    void prepareGameAtStartup(frameRef.current);
  }, [frame.releaseManifest]);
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
  const frameRef = useRef(frame);
  frameRef.current = frame;
  useEffect(() => {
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
      const f = frameRef.current;
      if (f.status.startsWith("Cannot reach the Tovek service")) f.setStatus(reconnectedStatus);
      void queryClient.invalidateQueries({ predicate: (query) => query.meta?.readAgainOnReconnect !== false });
      if (!f.signedIn && hasSession()) void restoreSession(f);
      else if (f.signedIn) f.refreshPlayerData().catch(() => undefined);
      else f.reloadFactions();
    };
    const unsubscribe = subscribeConnection(onChange);
    return () => {
      unsubscribe();
      if (timer !== undefined) window.clearInterval(timer);
    };
  }, [queryClient]);
}

/**
 * A session the service refuses while the player uses the launcher (expired, or ended from
 * elsewhere) signs the player out as at start-up. A refusal of a token no longer held (an answer
 * for the previous player) changes nothing.
 */
export function useSessionExpiry(frame: Frame): void {
  const frameRef = useRef(frame);
  frameRef.current = frame;
  useEffect(
    () =>
      onSessionRefused((token) => {
        const f = frameRef.current;
        if (f.signedIn && token === currentToken()) f.leaveSession(sessionExpiredStatus);
      }),
    [],
  );
}

async function restoreSession(frame: Frame): Promise<void> {
  try {
    const profile = await getProfile();
    frame.enterSession(profile, profile);
    void frame.claimDailyRewardOnSignIn(profile);
    frame.setLobbies(await listLobbies());
  } catch (failure) {
    // An outage is no verdict on the session: it is kept and restored when the service is back.
    if (failure instanceof ServiceUnreachableError) {
      if (!frame.signedIn) frame.setStatus(serviceUnreachableText);
      return;
    }
    frame.leaveSession(sessionExpiredStatus);
  }
}
