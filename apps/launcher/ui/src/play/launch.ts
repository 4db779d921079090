// The one routine that turns a launch descriptor from the service into a game launch, with the
// interface-wide guard that keeps a match from being launched twice at once.

import { messageOf } from "../api/client";
import type { LaunchDescriptor } from "../api/types";
import type { Frame } from "../app/frame";
import { invokeNative } from "../native/bridge";
import { apiBaseUrl } from "../shared/config";
import { playSound } from "../shared/sounds";
import { rememberActiveMatch } from "./activeMatch";
import { ensureGameReady, manifestNotLoaded } from "./gamePreparation";

/** How long a guard key stays held after its launch attempt has ended. */
export const launchGuardHoldMs = 6_000;

/** The argument record of the native multiplayer launch; every value travels as text. */
export interface LaunchArgs {
  mode: string;
  role: string;
  matchId: string;
  authToken: string;
  server: string;
  team: string;
  faction: string;
  matchFactions: string;
  matchTeams: string;
  heroTovekStarter: string;
  matchHeroTovekStarters: string;
  displayName: string;
  reportUrl: string;
}

function text(value: unknown): string {
  if (value === undefined || value === null) return "";
  return String(value);
}

function nonEmpty(value: unknown): string | undefined {
  const t = text(value);
  return t === "" ? undefined : t;
}

export function buildLaunchArgs(descriptor: LaunchDescriptor, reportUrl: string = apiBaseUrl): LaunchArgs {
  const heroSurvival =
    descriptor.singlePlayerMode === "hero_survival" || descriptor.mapId === "hero-survival";
  const starter = nonEmpty(descriptor.heroTovekStarter);
  return {
    mode: heroSurvival ? "hero_survival" : "tovek",
    role: text(descriptor.role),
    matchId: text(descriptor.matchId),
    authToken: text(descriptor.token),
    server: text(descriptor.serverEndpoint),
    team: text(descriptor.team),
    faction: text(descriptor.factionId),
    matchFactions: text(descriptor.matchFactions),
    matchTeams: text(descriptor.matchTeams),
    heroTovekStarter: starter ?? "wand",
    matchHeroTovekStarters: nonEmpty(descriptor.matchHeroTovekStarters) ?? starter ?? "wand",
    displayName: text(descriptor.displayName),
    reportUrl,
  };
}

/** The guard key: the match id, or "{role}:{serverEndpoint}" for a descriptor without one. */
export function launchKey(descriptor: LaunchDescriptor): string {
  const matchId = nonEmpty(descriptor.matchId);
  return matchId ?? `${text(descriptor.role)}:${text(descriptor.serverEndpoint)}`;
}

export type LaunchFrame = Pick<
  Frame,
  | "releaseManifest" | "launchesInFlight" | "gamePreparation" | "setGamePreparing" | "setInstalledGameVersion"
  | "setStatus" | "updateState" | "setActiveMatchId"
>;

/**
 * Launches the game for one descriptor. Reports progress and failure on the status line itself and
 * resolves to whether the game was started; it never rejects.
 */
export async function launchFromDescriptor(frame: LaunchFrame, descriptor: LaunchDescriptor): Promise<boolean> {
  if (!frame.releaseManifest) {
    frame.setStatus(manifestNotLoaded);
    return false;
  }
  const key = launchKey(descriptor);
  const inFlight = frame.launchesInFlight;
  if (!inFlight.claim(key)) {
    frame.setStatus(`Launch already in progress for ${nonEmpty(descriptor.matchId) ?? key}`);
    return false;
  }
  const args = buildLaunchArgs(descriptor);
  try {
    const game = await ensureGameReady(frame, "launch");
    frame.setStatus(`Launching game ${game.version} from ${game.executable}`);
    await invokeNative("launch_tovek", { args });
    playSound("launch");
    rememberActiveMatch(frame, args.matchId);
    frame.setStatus(
      args.role === "host"
        ? `Hosting ${args.matchId} at ${args.server}`
        : `Joining ${args.matchId} at ${args.server}`,
    );
    return true;
  } catch (failure) {
    playSound("error");
    frame.setStatus(messageOf(failure, `Could not launch Tovek ${args.role} ${args.server}`));
    return false;
  } finally {
    setTimeout(() => inFlight.release(key), launchGuardHoldMs);
  }
}

/** The caller's descriptor among a start answer's `launchTokens`. */
export function descriptorFor(launchTokens: unknown, userId: string): LaunchDescriptor | undefined {
  if (!Array.isArray(launchTokens)) return undefined;
  return launchTokens.find(
    (entry): entry is LaunchDescriptor =>
      typeof entry === "object" && entry !== null && (entry as LaunchDescriptor).userId === userId,
  );
}
