// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { GameFaction } from "../api/types";
import {
  factionBadge, factionIdAtIndex, factionIndexLabel, factionIndexOf, factionOptionLabel, fallbackFactions,
  isFactionOptionDisabled, isPickableFaction,
} from "./factions";
import { factionPresentation } from "./factionPresentation";

const base: GameFaction = { id: "orcs", index: 6, name: "Orcs", description: "d", status: "live", launchable: true };
const withAccess = (access: GameFaction["access"]): GameFaction => ({ ...base, access });

describe("fallback faction table", () => {
  it("holds thirty launchable factions in ascending index order with index 7 left out", () => {
    expect(fallbackFactions).toHaveLength(30);
    const indexes = fallbackFactions.map((f) => f.index);
    expect(indexes).toEqual([...indexes].sort((a, b) => a - b));
    expect(new Set(indexes).size).toBe(30);
    expect(indexes).not.toContain(7);
    expect(indexes.at(-1)).toBe(30);
    expect(fallbackFactions.every((f) => f.launchable && f.access === undefined)).toBe(true);
    expect(fallbackFactions.filter((f) => f.status === "unity-built").map((f) => f.id)).toEqual([
      "rebels", "sunspire", "stormbound", "plague-court", "crystal-covenant", "sand-nomads", "moonlit-court",
      "verdant-swarm", "sky-corsairs", "shadow-syndicate", "golden-dominion", "starforged",
    ]);
  });
});

describe("faction display rules", () => {
  it.each<[string, GameFaction, string, string, boolean]>([
    ["no access record (fallback row)", base, "Orcs", "Available", false],
    ["owned", withAccess({ accessible: true, owned: true, purchasable: false }), "Orcs · owned", "Owned", false],
    ["included in the base game and owned", withAccess({ accessible: true, owned: true, includedInBaseGame: true }), "Orcs · owned", "Included", false],
    ["free rotation", withAccess({ accessible: true, freeRotation: true }), "Orcs · free", "Free rotation", false],
    ["purchasable", withAccess({ accessible: false, purchasable: true, softPrice: 1000 }), "Orcs · locked", "1000 crowns", true],
    ["locked, not purchasable", withAccess({ accessible: false }), "Orcs · locked", "Locked", true],
    ["accessible without detail", withAccess({ accessible: true }), "Orcs", "Available", false],
    ["not launchable", { ...base, launchable: false, access: { owned: true } }, "Orcs · coming soon", "Coming soon", false],
    ["integration-prep", { ...base, status: "integration-prep" }, "Orcs · coming soon", "Coming soon", false],
  ])("%s", (_case, faction, option, badge, disabled) => {
    expect(factionOptionLabel(faction)).toBe(option);
    expect(factionBadge(faction)).toBe(badge);
    expect(isFactionOptionDisabled(faction)).toBe(disabled);
  });

  it("treats only launchable factions outside integration prep as pickable", () => {
    expect(isPickableFaction(base)).toBe(true);
    expect(isPickableFaction({ ...base, status: "unity-built" })).toBe(true);
    expect(isPickableFaction({ ...base, launchable: false })).toBe(false);
  });

  it("looks factions up by id and index with the documented fallbacks", () => {
    expect(factionIndexLabel(fallbackFactions, "tidescale")).toBe("9 - Tidescale");
    expect(factionIndexLabel(fallbackFactions, "nobody")).toBe("nobody");
    expect(factionIndexOf(fallbackFactions, "magmari", -1)).toBe(10);
    expect(factionIndexOf(fallbackFactions, "nobody", 9)).toBe(9);
    expect(factionIdAtIndex(fallbackFactions, 0)).toBe("undead");
    expect(factionIdAtIndex(fallbackFactions, 7)).toBe("7");
  });

  it("gives factions without presentation the default record built from their description", () => {
    const presentation = factionPresentation({ id: "no-such-faction", description: "Some words." });
    expect(presentation).toMatchObject({
      tagline: "Some words.",
      lore: "Some words.",
      theme: ["Faction", "Roster", "Tovek"],
      identity: "Flexible roster built for Tovek battles",
      difficulty: "Medium",
      accent: "#74b087",
      units: [],
      upgrades: [{ name: "Faction Tech", detail: "Upgrade details are available in the in-match tech tree." }],
    });
    // An id that happens to be an object member must not leak a prototype value.
    expect(factionPresentation({ id: "constructor", description: "x" }).tagline).toBe("x");
  });
});
