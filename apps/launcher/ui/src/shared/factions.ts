// The faction table the interface starts with (kept identical to the service's catalogue until the
// service's own list arrives) and the display rules every faction picker and badge shares.

import type { GameFaction } from "../api/types";

type Row = [index: number, id: string, name: string, status: string, description: string];

const rows: Row[] = [
  [0, "undead", "Undead", "live", "Relentless attrition and grave-bound armies."],
  [1, "barbarians", "Barbarians", "live", "Fast raiders and brutal melee pressure."],
  [2, "high-elves", "High Elves", "live", "Precise ranged units and arcane upgrades."],
  [3, "night-elves", "Night Elves", "live", "Skirmishers, poison, and shadow mobility."],
  [4, "western-kingdoms", "Western Kingdoms", "live", "Disciplined lines, knights, and paladin orders."],
  [5, "dwarves", "Dwarves", "live", "Durable infantry, smithing, and mountain defenses."],
  [6, "orcs", "Orcs", "live", "War drums, wolf riders, and overwhelming assaults."],
  [8, "wood-elves", "Wood Elves", "live", "Forest archers, outriders, and wild hunt upgrades."],
  [9, "tidescale", "Tidescale", "live", "Dragon-folk units and tidebound magic."],
  [10, "magmari", "Magmari", "live", "Living golems of molten rock: slow, near-unkillable tanks that harden as they cool."],
  [11, "goblins", "Goblins", "live", "Scrap-fueled swarm faction with unstable explosives, panic resets, and trapline control."],
  [12, "rebels", "Rebels", "unity-built", "Morale-and-sabotage faction with banners, smoke cover, medics, and stolen elite gear."],
  [13, "ironvolley", "Ironvolley", "live", "Gunpowder timing faction with reload windows, synchronized volleys, and magical mortar artillery."],
  [14, "hoarfrost", "Hoarfrost", "live", "Frost-control faction built around Chill stacks, brittle shatter hits, whiteout zones, and ice wards."],
  [15, "sunspire", "Sunspire", "unity-built", "Radiance-timing faction with attack-based healing, mirror shields, instant beams, and dawn cavalry windows."],
  [16, "stormbound", "Stormbound", "unity-built", "Volatile lightning faction with Static stacks, chain payloads, wind stance raids, and storm totems."],
  [17, "plague-court", "Plague Court", "unity-built", "Attrition faction with spreading Infection, poison clouds, disease-transfer healing, and durable rot nobles."],
  [18, "crystal-covenant", "Crystal Covenant", "unity-built", "Expensive shield-and-refraction faction with prism networks, stationary power, and delayed shard bursts."],
  [19, "sand-nomads", "Sand Nomads", "unity-built", "Mobile desert faction with mirage decoys, moving-shot bonuses, dust accuracy denial, and mounted ranged pressure."],
  [20, "clockwork-legion", "Clockwork Legion", "live", "Mechanical timing faction with wind-up attacks, repair beams, overclock steroids, and deployable artillery."],
  [21, "moonlit-court", "Moonlit Court", "unity-built", "Pick-and-execute faction with Moon Marks, illusion screens, silver beams, and evasive duelists."],
  [22, "verdant-swarm", "Verdant Swarm", "unity-built", "Territory faction with living ground, rooted regeneration, spore bloom payloads, and vine control."],
  [23, "blood-pact", "Blood Pact", "live", "High-risk sacrifice faction with Blood Debt, lifesteal windows, self-damage steroids, and attack resets."],
  [24, "abyssal-tide", "Abyssal Tide", "live", "Deep-control faction with Pressure stacks, fear auras, drowning curses, and delayed tide pulls."],
  [25, "sky-corsairs", "Sky Corsairs", "unity-built", "Hit-and-run pirate faction with grapples, physics bombs, pistol skirmishers, and loot momentum."],
  [26, "rune-giants", "Rune Giants", "live", "Low-count giant faction with rune charges, ground slams, recharge supports, and huge cooldown decisions."],
  [27, "shadow-syndicate", "Shadow Syndicate", "unity-built", "Assassin disruption faction with marked kills, smoke blinds, poison knives, and vanish reset windows."],
  [28, "golden-dominion", "Golden Dominion", "unity-built", "Elite command faction with formation auras, logistics efficiency, disciplined infantry, and imperial cavalry."],
  [29, "ashen-pact", "Ashen Pact", "live", "Ash-zone faction with smoke accuracy denial, cinder fields, Ash stack blinds, and zone-empowered melee."],
  [30, "starforged", "Starforged", "unity-built", "Celestial precision faction with delayed comet markers, starlight shields, gravity traps, and long cooldown payloads."],
];

/** Thirty factions in ascending index order; index 7 belongs to none. No `access` records. */
export const fallbackFactions: readonly GameFaction[] = rows.map(([index, id, name, status, description]) => ({
  id,
  index,
  name,
  description,
  status,
  launchable: true,
}));

export const defaultFactionId = "tidescale";

export function isPickableFaction(faction: GameFaction): boolean {
  return faction.launchable !== false && faction.status !== "integration-prep";
}

export function factionIndexLabel(factions: readonly GameFaction[], id: string): string {
  const faction = factions.find((f) => f.id === id);
  return faction ? `${faction.index} - ${faction.name}` : id;
}

export function factionOptionLabel(faction: GameFaction): string {
  if (!isPickableFaction(faction)) return `${faction.name} · coming soon`;
  const access = faction.access;
  if (access?.owned) return `${faction.name} · owned`;
  if (access?.freeRotation) return `${faction.name} · free`;
  if (access && access.accessible === false) return `${faction.name} · locked`;
  return faction.name;
}

/** Pick-list options are disabled only when an access record says the faction is not accessible. */
export function isFactionOptionDisabled(faction: GameFaction): boolean {
  return faction.access !== undefined && faction.access.accessible === false;
}

export function factionBadge(faction: GameFaction): string {
  if (!isPickableFaction(faction)) return "Coming soon";
  const access = faction.access;
  if (access?.includedInBaseGame) return "Included";
  if (access?.owned) return "Owned";
  if (access?.freeRotation) return "Free rotation";
  if (access?.purchasable) return `${access.softPrice} crowns`;
  if (access && access.accessible === false) return "Locked";
  return "Available";
}

export function factionIndexOf(factions: readonly GameFaction[], id: string, fallback: number): number {
  return factions.find((f) => f.id === id)?.index ?? fallback;
}

export function factionIdAtIndex(factions: readonly GameFaction[], index: number): string {
  return factions.find((f) => f.index === index)?.id ?? String(index);
}
