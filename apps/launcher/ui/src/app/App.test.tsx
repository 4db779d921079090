import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentToken, setToken } from "../api/client";
import { resetConnection } from "../api/connection";
import { loadSessionToken } from "../api/session";
import { storageKeys } from "../shared/storage";
import { App } from "./App";

type Answer = { status: number; body: unknown };
let routes: Record<string, () => Answer>;
let requested: string[];
let serviceDown: boolean;

const ok = (body: unknown): Answer => ({ status: 200, body });
const profile = { id: "usr_1", displayName: "Ann", onboarding: { tutorialRecommended: true }, progression: { wallet: { softCurrency: 100 } } };

beforeEach(() => {
  localStorage.clear();
  setToken(null);
  requested = [];
  serviceDown = false;
  resetConnection();
  routes = {
    "GET /releases/latest": () => ok({ launcherVersion: "0.3.0", gameVersion: "1.4.0" }),
    "GET /factions": () => ok([]),
  };
  vi.stubGlobal("Audio", class { play() { return Promise.resolve(); } });
  vi.stubGlobal("fetch", vi.fn(async (url: string, init: RequestInit) => {
    const key = `${init.method} ${new URL(url).pathname.replace(/^\/api/, "")}`;
    requested.push(key);
    if (serviceDown) throw new TypeError("Load failed");
    const answer = routes[key]?.() ?? { status: 404, body: { error: "Unknown route." } };
    return new Response(JSON.stringify(answer.body), { status: answer.status });
  }));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

async function start(token?: string) {
  if (token) localStorage.setItem(storageKeys.session, token);
  loadSessionToken();
  await act(async () => {
    render(<App />);
  });
}

const status = () => screen.getByTestId("status-line").textContent;

describe("frame start-up", () => {
  it("shows the release's versions and stays usable without a native half or session", async () => {
    await start();
    await waitFor(() => expect(screen.getByTestId("brand-version").textContent).toBe("Launcher 0.3.0"));
    expect(screen.getByTestId("game-build").textContent).toBe("1.4.0");
    expect(status()).toBe("Log in to create a game");
    expect(requested).not.toContain("GET /me/profile");
    expect(screen.getByRole("heading", { level: 1, name: "Log in" })).toBeTruthy();
  });

  it("reads the release again every fifteen minutes, failed or not, and not on the focus", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const releases = () => requested.filter((r) => r === "GET /releases/latest").length;
    try {
      await start();
      await waitFor(() => expect(releases()).toBe(1));
      await act(async () => {
        window.dispatchEvent(new Event("focus"));
        document.dispatchEvent(new Event("visibilitychange"));
      });
      expect(releases()).toBe(1);
      routes["GET /releases/latest"] = () => ({ status: 500, body: { error: "Boom." } });
      await act(async () => {
        vi.advanceTimersByTime(900_000);
      });
      await waitFor(() => expect(releases()).toBe(2));
      expect(screen.getByTestId("brand-version").textContent).toBe("Launcher 0.3.0");
      routes["GET /releases/latest"] = () => ok({ launcherVersion: "0.4.0", gameVersion: "1.5.0" });
      await act(async () => {
        vi.advanceTimersByTime(900_000);
      });
      await waitFor(() => expect(screen.getByTestId("brand-version").textContent).toBe("Launcher 0.4.0"));
      expect(releases()).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it("restores a session and claims the daily reward", async () => {
    routes["GET /me/profile"] = () => ok(profile);
    routes["GET /lobbies"] = () => ok([]);
    routes["POST /me/daily-reward/claim"] = () => ok({ wallet: { softCurrency: 150 }, dailyReward: { streak: 3 } });
    await start("tovek_tok");
    await waitFor(() => expect(status()).toBe("Daily reward claimed: +50 crowns. Streak 3."));
    expect(screen.getByTestId("profile-chip").textContent).toBe("Ann");
    expect(screen.getByTestId("bootcamp-recommendation")).toBeTruthy();
  });

  it.each([
    ["the profile is refused", () => ({ status: 401, body: { error: "Missing or invalid session." } }), () => ok([])],
    ["the lobby list fails", () => ok(profile), () => ({ status: 500, body: { error: "Boom." } })],
  ])("signs out locally when %s", async (_case, profileRoute, lobbiesRoute) => {
    routes["GET /me/profile"] = profileRoute;
    routes["GET /lobbies"] = lobbiesRoute;
    localStorage.setItem(storageKeys.email, "ann@example.com");
    await start("tovek_tok");
    await waitFor(() => expect(status()).toBe("Session expired. Log in to create a game."));
    expect(currentToken()).toBeNull();
    expect(localStorage.getItem(storageKeys.session)).toBeNull();
    expect(localStorage.getItem(storageKeys.email)).toBeNull();
    expect(screen.getByTestId("profile-chip").textContent).toBe("Guest");
  });

  it("an outage keeps the held session, shows one notice and the presence, and recovers by itself", async () => {
    routes["GET /me/profile"] = () => ok(profile);
    routes["GET /lobbies"] = () => ok([]);
    serviceDown = true;
    await start("tovek_tok");
    await waitFor(() => expect(screen.getByTestId("connection-notice").textContent).toBe("Cannot reach the Tovek service. Retrying..."));
    expect(screen.getByTestId("presence-dot").getAttribute("aria-label")).toBe("Not connected");
    expect(localStorage.getItem(storageKeys.session)).toBe("tovek_tok");
    expect(status()).not.toContain("Session expired");

    serviceDown = false;
    await waitFor(() => expect(screen.queryByTestId("connection-notice")).toBeNull(), { timeout: 8000 });
    await waitFor(() => expect(screen.getByTestId("profile-chip").textContent).toBe("Ann"));
    expect(screen.getByTestId("presence-dot").getAttribute("aria-label")).toBe("Connected");
    expect(requested).toContain("GET /health");
  });

  it("a session the service refuses later signs the player out, as at start-up", async () => {
    routes["GET /me/profile"] = () => ok(profile);
    routes["GET /lobbies"] = () => ok([]);
    await start("tovek_tok");
    await waitFor(() => expect(screen.getByRole("button", { name: "Log out" })).toBeTruthy());
    routes["GET /friends"] = () => ({ status: 401, body: { error: "Missing or invalid session." } });
    fireEvent.click(screen.getByRole("button", { name: "Friends" }));
    await waitFor(() => expect(status()).toBe("Session expired. Log in to create a game."));
    expect(currentToken()).toBeNull();
    expect(screen.getByRole("heading", { level: 1, name: "Log in" })).toBeTruthy();
  });

  it("log out forgets the session and the watched match but keeps other settings", async () => {
    routes["GET /me/profile"] = () => ok(profile);
    routes["GET /lobbies"] = () => ok([]);
    localStorage.setItem(storageKeys.activeMatchId, "match_1");
    localStorage.setItem(storageKeys.activeMatchStartedAt, "2026-01-01T00:00:00.000Z");
    localStorage.setItem(storageKeys.sfxVolume, "0.3");
    await start("tovek_tok");
    await waitFor(() => expect(screen.getByRole("button", { name: "Log out" })).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Log out" }));
    expect(status()).toBe("Logged out");
    expect(localStorage.getItem(storageKeys.session)).toBeNull();
    expect(localStorage.getItem(storageKeys.activeMatchId)).toBeNull();
    expect(localStorage.getItem(storageKeys.activeMatchStartedAt)).toBeNull();
    expect(localStorage.getItem(storageKeys.sfxVolume)).toBe("0.3");
    expect(screen.queryByRole("button", { name: "Log out" })).toBeNull();
  });
});
