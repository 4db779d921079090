// Starts a single-player run: reserves the match with the service, then starts the game through
// the native `launch_singleplayer` command. One single-player launch runs at a time for the whole
// interface; a press that arrives meanwhile does nothing.

import type { Frame } from "../app/frame";
import { messageOf } from "../api/client";
import { createSinglePlayerMatch } from "../api/routes";
import type { LaunchDescriptor } from "../api/types";
import { bootcampLesson, campaigns } from "../shared/singlePlayerContent";
import { invokeNative } from "../native/bridge";
import { apiBaseUrl } from "../shared/config";
import { factionIdAtIndex, factionIndexOf } from "../shared/factions";
import { playSound } from "../shared/sounds";
import { rememberActiveMatch } from "./activeMatch";
import { ensureGameReady, manifestNotLoaded } from "./gamePreparation";

export type SinglePlayerLaunchMode = "campaign" | "tutorial";

/** What `launch_singleplayer` receives; factions travel as indexes in decimal text. */
export interface SinglePlayerLaunchArgs {
  matchId: string;
  authToken: string;
  playerFaction: string;
  enemyFaction: string;
  displayName: string;
  mode: SinglePlayerLaunchMode;
  rounds: string;
  reportUrl: string;
}

export type SinglePlayerFrame = Pick<
  Frame,
  | "releaseManifest" | "gamePreparation" | "singlePlayerLaunch" | "setGamePreparing" | "setInstalledGameVersion"
  | "setStatus" | "updateState" | "userId" | "displayName" | "factions" | "setSinglePlayerLaunching"
  | "setActiveMatchId"
>;

/** The plan of one run, worked out from the arguments (exported for tests). */
export function planSinglePlayerRun(
  factions: Frame["factions"],
  playerIndex: number,
  campaignOrEnemy: string | number | undefined,
  mode: SinglePlayerLaunchMode,
) {
  const campaign =
    (mode === "campaign" && campaigns.find((c) => c.id === campaignOrEnemy)) || campaigns[0];
  const tutorial = mode === "tutorial";
  const rounds = tutorial ? 3 : campaign.roundsToWin;
  const playerFactionIndex = tutorial ? 2 : playerIndex;
  const enemyFactionId = tutorial
    ? factionIdAtIndex(factions, typeof campaignOrEnemy === "number" ? campaignOrEnemy : 0)
    : campaign.enemyFactionId;
  return {
    title: tutorial ? bootcampLesson.name : campaign.name,
    rounds,
    playerFactionIndex,
    playerFactionId: factionIdAtIndex(factions, playerFactionIndex),
    enemyFactionId,
    enemyFactionIndex: factionIndexOf(factions, enemyFactionId, 0),
  };
}

export async function launchSinglePlayer(
  frame: SinglePlayerFrame,
  playerIndex: number,
  campaignOrEnemy?: string | number,
  mode: SinglePlayerLaunchMode = "campaign",
): Promise<void> {
  // The frame's turn guards a double press that lands before React re-renders; its
  // `singlePlayerLaunching` flag only draws the buttons.
  if (frame.singlePlayerLaunch.taken()) return;
  if (!frame.releaseManifest) {
    frame.setStatus(manifestNotLoaded);
    return;
  }
  if (!frame.userId) {
    frame.setStatus("Log in to record single-player ladder runs");
    return;
  }
  frame.singlePlayerLaunch.claim();
  frame.setSinglePlayerLaunching(true);
  try {
    const game = await ensureGameReady(frame, "launch");
    const plan = planSinglePlayerRun(frame.factions, playerIndex, campaignOrEnemy, mode);
    const reservation = await createSinglePlayerMatch({
      mode,
      playerFactionId: plan.playerFactionId,
      enemyFactionId: plan.enemyFactionId,
      roundsToWin: plan.rounds,
    });
    const tokens = reservation.launchTokens ?? [];
    const descriptor: LaunchDescriptor | undefined =
      tokens.find((t) => t.userId === frame.userId) ?? tokens[0];
    if (!descriptor) throw new Error("Could not launch single-player mode");
    frame.setStatus(`Launching ${plan.title} from game ${game.version}`);
    const args: SinglePlayerLaunchArgs = {
      matchId: String(descriptor.matchId ?? ""),
      authToken: String(descriptor.token ?? ""),
      playerFaction: String(plan.playerFactionIndex),
      enemyFaction: String(plan.enemyFactionIndex),
      displayName: frame.displayName,
      mode,
      rounds: String(plan.rounds),
      reportUrl: apiBaseUrl,
    };
    await invokeNative("launch_singleplayer", { args });
    playSound("launch");
    rememberActiveMatch(frame, args.matchId);
    frame.setStatus(
      `${plan.title} launched: ${plan.rounds} rounds, ${plan.playerFactionIndex} vs ${plan.enemyFactionIndex}`,
    );
  } catch (failure) {
    playSound("error");
    // Native commands reject with their error text as a plain string: that text names files and
    // paths for the launcher log, not for the player, who reads the flow's own fallback. Errors
    // of the service and of the preparation carry texts meant for the player.
    const fallback = "Could not launch single-player mode";
    frame.setStatus(typeof failure === "string" ? fallback : messageOf(failure, fallback));
  } finally {
    frame.singlePlayerLaunch.release();
    frame.setSinglePlayerLaunching(false);
  }
}

