import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setToken } from "../api/client";
import type { GameFaction } from "../api/types";
import { fallbackFactions } from "../shared/factions";
import { FrameProvider, useFrame, type Frame } from "./frame";

// Faction lists answered per session token; an answer can be held back to arrive late.
let held: { token: string; release: () => void }[];
let requests: { path: string; method: string; authorization?: string }[];
const owned = (token: string): GameFaction[] => [
  { id: "iron", index: 2, name: "Iron", description: "", status: "active", launchable: true,
    access: { owned: token === "tok_ann", accessible: token === "tok_ann", purchasable: token !== "tok_ann" } },
];

beforeEach(() => {
  held = [];
  requests = [];
  setToken(null);
  vi.stubGlobal("fetch", vi.fn((url: string, init: RequestInit) => {
    const path = new URL(url).pathname.replace(/^\/api/, "");
    const authorization = (init.headers as Record<string, string>).authorization;
    requests.push({ path, method: init.method ?? "GET", authorization });
    const token = authorization?.replace("Bearer ", "") ?? "";
    if (path === "/factions") {
      return new Promise<Response>((resolve) => {
        held.push({ token, release: () => resolve(new Response(JSON.stringify(owned(token)), { status: 200 })) });
      });
    }
    if (path === "/auth/logout") return new Promise<Response>(() => undefined); // never answers
    return Promise.resolve(new Response("{}", { status: 200 }));
  }));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function mountFrame(): { current: Frame } {
  const box = {} as { current: Frame };
  function Probe() {
    box.current = useFrame();
    return null;
  }
  render(<FrameProvider><Probe /></FrameProvider>);
  return box;
}

const player = (id: string, displayName: string) => ({ id, displayName });

describe("a change of player", () => {
  it("drops the previous player's faction access, answers that arrive late included", async () => {
    const frame = mountFrame();
    setToken("tok_ann");
    act(() => frame.current.enterSession({ id: "usr_ann", displayName: "Ann" }, player("usr_ann", "Ann")));
    await act(async () => held.shift()!.release());
    expect(frame.current.factions[0].access?.owned).toBe(true);

    // Ann's faction list is asked for again, and Ann logs out before it arrives.
    act(() => frame.current.reloadFactions());
    const lateForAnn = held.shift()!;
    act(() => frame.current.logOut());
    expect(frame.current.factions).toEqual(fallbackFactions);

    setToken("tok_bob");
    act(() => frame.current.enterSession({ id: "usr_bob", displayName: "Bob" }, player("usr_bob", "Bob")));
    await act(async () => lateForAnn.release());
    expect(frame.current.factions).toEqual(fallbackFactions);
    for (const answer of held.splice(0)) await act(async () => answer.release());
    expect(frame.current.factions[0].access).toMatchObject({ owned: false, purchasable: true });
  });

  it("log out also ends the session on the service, without waiting for its answer", async () => {
    const frame = mountFrame();
    setToken("tok_ann");
    act(() => frame.current.enterSession({ id: "usr_ann", displayName: "Ann" }, player("usr_ann", "Ann")));
    act(() => frame.current.logOut());
    expect(frame.current.signedIn).toBe(false);
    expect(frame.current.status).toBe("Logged out");
    expect(requests.filter((r) => r.path === "/auth/logout")).toEqual([
      { path: "/auth/logout", method: "POST", authorization: "Bearer tok_ann" },
    ]);
    // Signed out already: a second log out has no session left to end.
    act(() => frame.current.logOut());
    expect(requests.filter((r) => r.path === "/auth/logout")).toHaveLength(1);
  });
});
