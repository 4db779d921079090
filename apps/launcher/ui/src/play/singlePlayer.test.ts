import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fallbackFactions } from "../shared/factions";
import { storageKeys } from "../shared/storage";
import type { InstalledGame } from "./gamePreparation";
import { createSingleFlight, createTurn } from "./guards";
import { launchSinglePlayer } from "./singlePlayer";
import type { SinglePlayerFrame } from "./singlePlayer";

let posted: { command: string; args: Record<string, unknown> }[];
let reservations: unknown[];
let nativeFailure: string | null;

function frame(overrides: Partial<SinglePlayerFrame> = {}) {
  const f = {
    releaseManifest: { gameVersion: "1.4.0" },
    gamePreparation: createSingleFlight<InstalledGame>(),
    singlePlayerLaunch: createTurn(),
    userId: "usr_1",
    displayName: "Ann",
    factions: [...fallbackFactions],
    statuses: [] as string[],
    setStatus(text: string) {
      f.statuses.push(text);
    },
    setGamePreparing: vi.fn(),
    setInstalledGameVersion: vi.fn(),
    updateState: vi.fn(),
    setSinglePlayerLaunching: vi.fn(),
    setActiveMatchId: vi.fn(),
    ...overrides,
  };
  return f;
}

beforeEach(() => {
  localStorage.clear();
  posted = [];
  reservations = [];
  nativeFailure = null;
  vi.stubGlobal("Audio", class { play() { return Promise.resolve(); } });
  vi.stubGlobal("fetch", vi.fn(async (_url: string, init: RequestInit) => {
    reservations.push(JSON.parse(String(init.body)));
    const launchTokens = [
      { userId: "singleplayer-ai-usr_1", matchId: "match_9", token: "wrong" },
      { userId: "usr_1", matchId: "match_9", token: "tok_1" },
    ];
    return new Response(JSON.stringify({ launchTokens }), { status: 200 });
  }));
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      tovek: {
        postMessage: async (message: { command: string; args: Record<string, unknown> }) => {
          posted.push(message);
          if (nativeFailure === "") throw new Error("");
          return nativeFailure ? { ok: false, error: nativeFailure } : { ok: true, value: null };
        },
      },
    },
  };
});
afterEach(() => {
  vi.unstubAllGlobals();
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe("launchSinglePlayer", () => {
  it.each([
    [
      "the Bootcamp lesson",
      [12, 0, "tutorial"] as const,
      { mode: "tutorial", playerFactionId: "high-elves", enemyFactionId: "undead", roundsToWin: 3 },
      { playerFaction: "2", enemyFaction: "0", rounds: "3", mode: "tutorial" },
      "Tovek Fundamentals launched: 3 rounds, 2 vs 0",
    ],
    [
      "the default campaign",
      [9, "deathless-king", "campaign"] as const,
      { mode: "campaign", playerFactionId: "tidescale", enemyFactionId: "undead", roundsToWin: 13 },
      { playerFaction: "9", enemyFaction: "0", rounds: "13", mode: "campaign" },
      "Throne of the Deathless King launched: 13 rounds, 9 vs 0",
    ],
    [
      "an unknown campaign falls back to the first",
      [4, "nowhere", "campaign"] as const,
      { mode: "campaign", playerFactionId: "western-kingdoms", enemyFactionId: "undead", roundsToWin: 13 },
      { playerFaction: "4", enemyFaction: "0", rounds: "13", mode: "campaign" },
      "Throne of the Deathless King launched: 13 rounds, 4 vs 0",
    ],
  ])("%s", async (_, call, reservation, args, status) => {
    const f = frame();
    await launchSinglePlayer(f, call[0], call[1], call[2]);
    expect(reservations).toEqual([reservation]);
    expect(posted).toEqual([
      {
        command: "launch_singleplayer",
        args: {
          args: { matchId: "match_9", authToken: "tok_1", displayName: "Ann", reportUrl: expect.any(String), ...args },
        },
      },
    ]);
    expect(f.statuses.at(-1)).toBe(status);
    expect(f.setActiveMatchId).toHaveBeenCalledWith("match_9");
    expect(localStorage.getItem(storageKeys.activeMatchId)).toBe("match_9");
    expect(Number.isNaN(Date.parse(localStorage.getItem(storageKeys.activeMatchStartedAt) ?? ""))).toBe(false);
  });

  it("ignores a second press while a launch runs, without a message", async () => {
    const f = frame();
    const first = launchSinglePlayer(f, 9, "deathless-king");
    const statusesBefore = f.statuses.length;
    await launchSinglePlayer(f, 9, "deathless-king");
    expect(f.statuses.length).toBe(statusesBefore);
    await first;
    expect(reservations).toHaveLength(1);
    await launchSinglePlayer(f, 9, "deathless-king");
    expect(reservations).toHaveLength(2);
  });

  it.each([
    ["no release manifest", { releaseManifest: null }, null, "Release manifest is not loaded yet", 0],
    ["nobody signed in", { userId: "" }, null, "Log in to record single-player ladder runs", 0],
    ["the native start fails", {}, "Tovek.x86_64 not found at /x", "Could not launch single-player mode", 1],
    ["the native start fails without text", {}, "", "Could not launch single-player mode", 1],
  ])("%s", async (_, overrides, failure, status, reserved) => {
    nativeFailure = failure;
    const f = frame(overrides as Partial<SinglePlayerFrame>);
    await launchSinglePlayer(f, 9, "deathless-king");
    expect(f.statuses.at(-1)).toBe(status);
    expect(reservations).toHaveLength(reserved);
    expect(f.setActiveMatchId).not.toHaveBeenCalled();
    expect(localStorage.getItem(storageKeys.activeMatchId)).toBeNull();
  });
});
