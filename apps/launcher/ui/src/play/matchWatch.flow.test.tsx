// The watch inside the real app frame, with the service answered from a table.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setToken } from "../api/client";
import { loadSessionToken } from "../api/session";
import { App } from "../app/App";
import { storageKeys } from "../shared/storage";

type Answer = { status: number; body: unknown };
let routes: Record<string, () => Answer | Promise<Answer>>;
let requested: string[];
const ok = (body: unknown): Answer => ({ status: 200, body });
const profile = (crowns: number) => ({
  id: "usr_1", displayName: "Ann", onboarding: {}, progression: { wallet: { softCurrency: crowns } },
});
const participants = [
  { userId: "usr_1", displayName: "Ann", team: 0, factionId: "high-elves" },
  { userId: "singleplayer-ai-usr_1", displayName: "AI Undead", team: 1, factionId: "undead" },
];

beforeEach(() => {
  localStorage.clear();
  setToken(null);
  requested = [];
  let crowns = 100;
  routes = {
    "GET /releases/latest": () => ok({ launcherVersion: "0.3.0", gameVersion: "1.4.0" }),
    "GET /factions": () => ok([]),
    "GET /me/profile": () => ok(profile((crowns += 25) - 25)),
    "GET /lobbies": () => ok([]),
    "PATCH /me/onboarding": () => ok(profile(100)),
    "POST /single-player/matches": () =>
      ok({ launchTokens: [{ userId: "usr_1", matchId: "match_2", token: "tok" }] }),
  };
  vi.stubGlobal("Audio", class { play() { return Promise.resolve(); } });
  vi.stubGlobal("fetch", vi.fn(async (url: string, init: RequestInit) => {
    const key = `${init.method} ${new URL(url).pathname.replace(/^\/api/, "")}`;
    requested.push(key);
    const answer = (await routes[key]?.()) ?? { status: 404, body: { error: "Unknown route." } };
    return new Response(JSON.stringify(answer.body), { status: answer.status });
  }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function startWatching(matchId: string, startedAt = new Date().toISOString()) {
  localStorage.setItem(storageKeys.session, "tovek_tok");
  localStorage.setItem(storageKeys.activeMatchId, matchId);
  localStorage.setItem(storageKeys.activeMatchStartedAt, startedAt);
  loadSessionToken();
  await act(async () => {
    render(<App />);
  });
}

const status = () => screen.getByTestId("status-line").textContent;
const count = (key: string) => requested.filter((r) => r === key).length;

describe("match watch", () => {
  it("a won Bootcamp seen by two overlapping checks starts the campaign once", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const held: ((a: Answer) => void)[] = [];
    routes["GET /matches/match_1"] = () => new Promise<Answer>((resolve) => held.push(resolve));
    await startWatching("match_1");
    await waitFor(() => expect(held.length).toBe(1));
    await act(async () => {
      vi.advanceTimersByTime(2_500);
    });
    await waitFor(() => expect(held.length).toBe(2));
    const match = { id: "match_1", status: "completed", kind: "singleplayer", singlePlayerMode: "tutorial", winnerTeam: 0, participants };
    await act(async () => {
      held.forEach((resolve) => resolve(ok(match)));
    });
    await waitFor(() => expect(count("POST /single-player/matches")).toBe(1));
    expect(count("PATCH /me/onboarding")).toBe(1);
    expect(screen.getByTestId("campaign-panel")).toBeTruthy();
    expect(localStorage.getItem(storageKeys.activeMatchId)).toBeNull();
  });

  it("a completed match shows the post-game summary with the progression delta", async () => {
    routes["GET /matches/match_1"] = () =>
      ok({
        id: "match_1", status: "completed", kind: "singleplayer", singlePlayerMode: "campaign", winnerTeam: 1,
        mapId: "forest-basin", participants,
      });
    await startWatching("match_1");
    await waitFor(() => expect(status()).toBe("Match complete: Team 2 wins"));
    expect(screen.getByRole("heading", { name: "Team 2 Wins" })).toBeTruthy();
    expect(screen.getByText("forest-basin · singleplayer · duration unavailable")).toBeTruthy();
    expect(screen.getByText("Round report unavailable")).toBeTruthy();
    expect(screen.getAllByText("0/0 K/D")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Play Again" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Back To Single Player" })).toBeTruthy();
    await waitFor(() => expect(screen.getByText("+25")).toBeTruthy());
    expect(screen.getByText("125 crowns")).toBeTruthy();
    expect(localStorage.getItem(storageKeys.activeMatchId)).toBeNull();
    expect(localStorage.getItem(storageKeys.activeMatchStartedAt)).toBeNull();
  });

  it.each([
    ["newer than the launch", "2026-05-01T10:00:00.500Z", true],
    ["older than the launch", "2026-05-01T09:00:00.000Z", false],
  ])("a match the service does not know ends in the history when the latest run is %s", async (_, completedAt, moves) => {
    routes["GET /matches/match_1"] = () => ok(null);
    routes["GET /single-player/matches/history"] = () => ok([{ id: "match_0", mode: "campaign", completedAt }]);
    await startWatching("match_1", "2026-05-01T10:00:00.000Z");
    await waitFor(() => expect(count("GET /single-player/matches/history")).toBeGreaterThan(0));
    if (moves) {
      await waitFor(() => expect(status()).toBe("Loaded your latest completed run in match history."));
      expect(screen.getByRole("heading", { level: 2, name: "Match History" })).toBeTruthy();
      expect(localStorage.getItem(storageKeys.activeMatchId)).toBeNull();
    } else {
      expect(localStorage.getItem(storageKeys.activeMatchId)).toBe("match_1");
      expect(status()).not.toBe("Loaded your latest completed run in match history.");
    }
  });

  it("an answer that arrives after the watch ended is dropped", async () => {
    const held: ((a: Answer) => void)[] = [];
    routes["GET /matches/match_1"] = () => new Promise<Answer>((resolve) => held.push(resolve));
    routes["POST /auth/logout"] = () => ok({ ok: true });
    await startWatching("match_1");
    await waitFor(() => expect(held.length).toBe(1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Log out" })).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Log out" }));
    const match = { id: "match_1", status: "completed", kind: "multiplayer", winnerTeam: 1, participants };
    await act(async () => {
      held.forEach((resolve) => resolve(ok(match)));
    });
    expect(status()).toBe("Logged out");
    expect(screen.queryByTestId("postgame-summary")).toBeNull();
    expect(count("GET /me/profile")).toBe(1);
  });
});
