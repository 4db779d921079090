import { describe, expect, it } from "vitest";
import type { FactionAccess, GameFaction } from "../../api/types";
import { buyLabel, checkoutReturn, packPrice, priceLine, rankedAccessLine, selectedFaction } from "./rules";

const faction = (id: string, access?: FactionAccess, over: Partial<GameFaction> = {}): GameFaction => ({
  id, index: 1, name: id, description: "", status: "live", launchable: true, access, ...over,
});
const buyable: FactionAccess = { accessible: false, owned: false, purchasable: true, softPrice: 1000 };
const rotation: FactionAccess = { accessible: true, freeRotation: true, purchasable: true, softPrice: 1000 };
const owned: FactionAccess = { accessible: true, owned: true, purchasable: false, softPrice: 1000 };

describe("faction market", () => {
  it.each([
    ["no access record yet", faction("a"), true, "Locked", "Available"],
    ["buyable, signed in", faction("a", buyable), true, "1000 crowns", "Buy 1000 crowns"],
    ["buyable, signed out", faction("a", buyable), false, "Locked", "Buy 1000 crowns"],
    ["buyable without a price", faction("a", { purchasable: true }), true, "1000 crowns", "Buy 1000 crowns"],
    ["free today, still buyable", faction("a", rotation), true, "1000 crowns", "Buy 1000 crowns"],
    ["free today, signed out", faction("a", rotation), false, "Playable", "Buy 1000 crowns"],
    ["owned", faction("a", owned), true, "Playable", "Owned"],
    ["not pickable", faction("a", buyable, { launchable: false }), true, "Coming soon", "Coming soon"],
    ["in preparation", faction("a", buyable, { status: "integration-prep" }), true, "Coming soon", "Coming soon"],
  ])("%s", (_, given, signedIn, line, button) => {
    expect(priceLine(given, signedIn)).toBe(line);
    expect(buyLabel(given)).toBe(button);
  });

  it.each([
    ["the player's choice", [faction("a", buyable), faction("b", owned)], "b", "b"],
    ["a choice gone from the list", [faction("a", owned), faction("b", buyable)], "x", "b"],
    ["first purchasable", [faction("a", owned), faction("b", buyable)], "", "b"],
    ["first not owned", [faction("a", owned), faction("b", { accessible: true })], "", "b"],
    ["the default faction", [faction("a", owned), faction("tidescale", owned)], "", "tidescale"],
    ["the first of the list", [faction("a", owned), faction("b", owned)], "", "a"],
    ["a purchasable faction that is not pickable is passed over", [faction("x", buyable, { launchable: false }), faction("b", buyable)], "", "b"],
  ])("selects %s", (_, factions, chosen, id) => {
    expect(selectedFaction(factions, chosen)?.id).toBe(id);
  });

  it.each([[499, "$4.99"], [999, "$9.99"], [1999, "$19.99"], [100000, "$1,000.00"]])("%i cents read %s", (cents, text) => {
    expect(packPrice(cents)).toBe(text);
  });

  it("ranked access line falls back to 0 of 8", () => {
    expect(rankedAccessLine(null)).toBe("Ranked 0/8");
    expect(rankedAccessLine({ id: "u", displayName: "U", progression: { accessibleFactionCount: 4, rankedRequiredFactionAccess: 8 } }))
      .toBe("Ranked 4/8");
  });
});

describe("checkout return", () => {
  const base = "http://127.0.0.1:8787";
  it.each([
    ["no result", "/", true, false, { kind: "none" }],
    ["cancel", "/?stripe=cancel", true, true, { kind: "cancel", cleanedUrl: "/" }],
    ["success, signed in", "/?stripe=success&session_id=cs_1", true, true, { kind: "success", cleanedUrl: "/" }],
    ["success during session restore", "/?stripe=success&session_id=cs_1", false, true, { kind: "wait" }],
    ["success with no session at all", "/?stripe=success&session_id=cs_1", false, false, { kind: "success", cleanedUrl: "/" }],
    ["cancel during session restore", "/?stripe=cancel", false, true, { kind: "wait" }],
    ["cancel with no session at all", "/?stripe=cancel", false, false, { kind: "cancel", cleanedUrl: "/" }],
    ["other values count as success", "/?stripe=done", true, true, { kind: "success", cleanedUrl: "/" }],
    ["other query and fragment stay", "/app/?a=1&stripe=success&session_id=cs&b=2#top", true, true,
      { kind: "success", cleanedUrl: "/app/?a=1&b=2#top" }],
  ])("%s", (_, path, signedIn, held, expected) => {
    expect(checkoutReturn(`${base}${path}`, signedIn, held)).toEqual(expected);
  });
});
