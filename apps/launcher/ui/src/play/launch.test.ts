import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { storageKeys } from "../shared/storage";
import type { InstalledGame } from "./gamePreparation";
import { createKeyGuard, createSingleFlight } from "./guards";
import { buildLaunchArgs, launchFromDescriptor, launchKey } from "./launch";
import type { LaunchFrame } from "./launch";

const full = {
  userId: "usr_a", matchId: "match_1", token: "tok", role: "host", serverEndpoint: "relay:443", team: 1,
  factionId: "orcs", matchFactions: "6,9", matchTeams: "0,1", heroTovekStarter: "bow",
  matchHeroTovekStarters: "bow,wand", displayName: "Ada", mapId: "forest-basin",
};

describe("LaunchArgs from a descriptor", () => {
  it("copies every field under its launch name, numbers as text", () => {
    expect(buildLaunchArgs(full, "http://svc/api")).toEqual({
      mode: "tovek", role: "host", matchId: "match_1", authToken: "tok", server: "relay:443", team: "1",
      faction: "orcs", matchFactions: "6,9", matchTeams: "0,1", heroTovekStarter: "bow",
      matchHeroTovekStarters: "bow,wand", displayName: "Ada", reportUrl: "http://svc/api",
    });
  });

  it.each<[string, Record<string, unknown>, Partial<ReturnType<typeof buildLaunchArgs>>]>([
    ["hero-survival map without a mode", { mapId: "hero-survival" }, { mode: "hero_survival" }],
    ["hero survival by mode", { singlePlayerMode: "hero_survival", mapId: "x" }, { mode: "hero_survival" }],
    ["no starters: wand twice", { heroTovekStarter: undefined, matchHeroTovekStarters: undefined },
      { heroTovekStarter: "wand", matchHeroTovekStarters: "wand" }],
    ["own starter fills the list", { heroTovekStarter: "sword", matchHeroTovekStarters: "" },
      { heroTovekStarter: "sword", matchHeroTovekStarters: "sword" }],
    ["team 0 stays 0", { team: 0 }, { team: "0" }],
  ])("%s", (_name, change, expected) => {
    expect(buildLaunchArgs({ ...full, ...change }, "u")).toMatchObject(expected);
  });

  it.each([
    [{ matchId: "m9", role: "client", serverEndpoint: "s:1" }, "m9"],
    [{ role: "client", serverEndpoint: "relay:443" }, "client:relay:443"],
    [{ matchId: "", role: "host", serverEndpoint: "h:7777" }, "host:h:7777"],
  ])("guard key of %o is %s", (descriptor, key) => expect(launchKey(descriptor)).toBe(key));
});

describe("launchFromDescriptor", () => {
  let calls: { command: string; args: Record<string, unknown> }[];
  let statuses: string[];
  let active: string;
  let failLaunch: boolean;

  function frame(manifest = true): LaunchFrame {
    return {
      releaseManifest: manifest ? { gameVersion: "1.2.0" } : null,
      launchesInFlight: createKeyGuard(),
      gamePreparation: createSingleFlight<InstalledGame>(),
      setGamePreparing: () => undefined,
      setInstalledGameVersion: () => undefined,
      updateState: () => undefined,
      setStatus: (s: string) => statuses.push(s),
      setActiveMatchId: (id: string) => (active = id),
    };
  }

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    statuses = [];
    active = "";
    failLaunch = false;
    localStorage.clear();
    (window as unknown as Record<string, unknown>).webkit = {
      messageHandlers: {
        tovek: {
          postMessage: async ({ command, args }: { command: string; args: Record<string, unknown> }) => {
            calls.push({ command, args });
            if (command === "installed_game") return { ok: true, value: { version: "1.2.0", executable: "/g/Tovek.x86_64" } };
            if (command === "launch_tovek" && failLaunch) return { ok: false, error: "spawn refused" };
            return { ok: true, value: null };
          },
        },
      },
    };
  });
  afterEach(() => {
    vi.useRealTimers();
    delete (window as unknown as Record<string, unknown>).webkit;
  });

  it("launches once, remembers the match, and holds the key for 6 s after the attempt", async () => {
    const f = frame();
    expect(await launchFromDescriptor(f, full)).toBe(true);
    expect(await launchFromDescriptor(f, full)).toBe(false);
    expect(calls.filter((c) => c.command === "launch_tovek")).toHaveLength(1);
    expect(statuses).toContain("Hosting match_1 at relay:443");
    expect(statuses.at(-1)).toBe("Launch already in progress for match_1");
    expect(active).toBe("match_1");
    expect(localStorage.getItem(storageKeys.activeMatchId)).toBe("match_1");
    expect(localStorage.getItem(storageKeys.activeMatchStartedAt)).toMatch(/^\d{4}-\d\d-\d\dT/);

    vi.advanceTimersByTime(5_999);
    expect(await launchFromDescriptor(f, full)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(await launchFromDescriptor(f, { ...full, role: "client" })).toBe(true);
    expect(statuses.at(-1)).toBe("Joining match_1 at relay:443");
  });

  it("refuses without a manifest and reports a failed start with the fallback text", async () => {
    expect(await launchFromDescriptor(frame(false), full)).toBe(false);
    expect(statuses).toEqual(["Release manifest is not loaded yet"]);
    expect(calls).toEqual([]);

    failLaunch = true;
    statuses = [];
    expect(await launchFromDescriptor(frame(), { ...full, role: "client" })).toBe(false);
    expect(statuses.at(-1)).toBe("Could not launch Tovek client relay:443");
    expect(active).toBe("");
  });
});
