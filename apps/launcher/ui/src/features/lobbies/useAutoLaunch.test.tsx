import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Lobby } from "../../api/types";
import { FrameProvider, useFrame } from "../../app/frame";
import type { Frame } from "../../app/frame";
import { useAutoLaunch } from "./useAutoLaunch";

let frame: Frame;
let launchAnswers: { status: number; body: unknown }[];
let launchFetches: number;
let launches: Record<string, unknown>[];

function Probe() {
  frame = useFrame();
  useAutoLaunch();
  return null;
}

const descriptor = { userId: "usr_me", matchId: "match_7", token: "t", role: "client", serverEndpoint: "relay:443", team: 1 };
const lobby = (over: Partial<Lobby> = {}): Lobby => ({
  id: "lobby_1", name: "Evening", size: 1, privacy: "public", mapId: "forest-basin", status: "launched",
  mode: "tovek", createdAt: "2026-02-01T00:00:00.000Z",
  members: [{ userId: "usr_host", displayName: "Host" }, { userId: "usr_me", displayName: "Me" }], ...over,
});

beforeEach(() => {
  launchFetches = 0;
  launches = [];
  launchAnswers = [];
  vi.stubGlobal("Audio", class { play() { return Promise.resolve(); } });
  vi.stubGlobal("fetch", vi.fn(async (url: string) => {
    if (!url.endsWith("/lobbies/lobby_1/launch")) return new Response("{}", { status: 404 });
    launchFetches += 1;
    const answer = launchAnswers.shift() ?? { status: 200, body: { launchToken: descriptor } };
    return new Response(JSON.stringify(answer.body), { status: answer.status });
  }));
  (window as unknown as Record<string, unknown>).webkit = {
    messageHandlers: {
      tovek: {
        postMessage: async ({ command, args }: { command: string; args: { args: Record<string, unknown> } }) => {
          if (command === "launch_tovek") launches.push(args.args);
          return { ok: true, value: null };
        },
      },
    },
  };
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete (window as unknown as Record<string, unknown>).webkit;
});

async function signedInWith(lobbies: Lobby[]) {
  render(<FrameProvider><Probe /></FrameProvider>);
  await act(async () => {
    frame.enterSession({ id: "usr_me", displayName: "Me" }, { id: "usr_me", displayName: "Me" });
    frame.setReleaseManifest({ gameVersion: "1.0.0" });
    frame.setLobbies(lobbies);
  });
}

describe("automatic launch of started lobbies", () => {
  it("launches a started lobby of the player once, whatever later lists say", async () => {
    await signedInWith([lobby({ id: "lobby_other", members: [{ userId: "usr_x", displayName: "X" }] }), lobby()]);
    await waitFor(() => expect(launches).toHaveLength(1));
    expect(launches[0]).toMatchObject({ role: "client", matchId: "match_7", server: "relay:443", team: "1" });
    expect(frame.selectedLobbyId).toBe("lobby_1");
    await act(async () => frame.setLobbies([lobby()]));
    await act(async () => frame.setLobbies([lobby()]));
    expect(launchFetches).toBe(1);
    expect(launches).toHaveLength(1);
  });

  it("a failed descriptor fetch shows its message and lets the next list try again", async () => {
    launchAnswers.push({ status: 409, body: { error: "Lobby has not launched." } });
    await signedInWith([lobby()]);
    await waitFor(() => expect(frame.status).toBe("Lobby has not launched."));
    expect(launches).toHaveLength(0);
    await act(async () => frame.setLobbies([lobby()]));
    await waitFor(() => expect(launches).toHaveLength(1));
    expect(launchFetches).toBe(2);
  });

  it("does nothing for forming lobbies or lobbies of others", async () => {
    await signedInWith([lobby({ status: "forming" }), lobby({ id: "x", members: [{ userId: "usr_x", displayName: "X" }] })]);
    await act(async () => frame.setLobbies([lobby({ status: "completed" })]));
    expect(launchFetches).toBe(0);
  });
});
