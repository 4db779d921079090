import { describe, expect, it } from "vitest";
import { factionPresentation, factionPresentations, unitPortrait, unitSlug } from "./factionPresentation";
import { fallbackFactions } from "./factions";

describe("faction presentation records", () => {
  it("every faction of the table has a complete record", () => {
    const laterFrom = fallbackFactions.findIndex((f) => f.id === "goblins");
    fallbackFactions.forEach((faction, position) => {
      const record = factionPresentations[faction.id];
      expect(record, faction.id).toBeDefined();
      expect(record.theme).toHaveLength(3);
      expect(record.upgrades).toHaveLength(3);
      expect(record.accent).toMatch(/^#[0-9a-f]{6}$/);
      expect(record.units.length).toBeGreaterThanOrEqual(3);
      // Later factions open their identity with their first theme tag.
      if (position >= laterFrom) expect(record.identity.startsWith(`${record.theme[0]}: `), faction.id).toBe(true);
      for (const unit of record.units) expect(unit.portrait, `${faction.id}/${unit.name}`).not.toBe("");
    });
  });

  it.each([
    ["Paladin", "paladin"],
    ["Heavy Infantry", "heavy-infantry"],
    ["Caldera's Wrath", "caldera-s-wrath"],
  ])("%s is filed as %s", (name, slug) => {
    expect(unitSlug(name)).toBe(slug);
  });

  it("a unit without a portrait file has an empty image", () => {
    expect(unitPortrait("western-kingdoms", "Paladin")).not.toBe("");
    expect(unitPortrait("western-kingdoms", "Dragon")).toBe("");
    expect(factionPresentation({ id: "undead", description: "" }).tagline).toBe("Attrition never rests");
  });
});
