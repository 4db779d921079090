// Presentation of each faction (lore, artwork, accent colour) used by the shop, the campaign
// screen and the run reports. Factions without their own record get the default record.

import type { GameFaction } from "../api/types";

export interface FactionUnit {
  name: string;
  /** Portrait image address; empty when the unit has no portrait. */
  portrait: string;
}

export interface FactionUpgrade {
  name: string;
  detail: string;
}

export interface FactionPresentation {
  tagline: string;
  lore: string;
  theme: string[];
  identity: string;
  difficulty: "Low" | "Medium" | "High" | "Hard";
  accent: string;
  units: FactionUnit[];
  upgrades: FactionUpgrade[];
}

/** Records keyed by faction id; filled in by the store's faction market. */
export const factionPresentations: Record<string, FactionPresentation> = {};

export function defaultFactionPresentation(faction: Pick<GameFaction, "description">): FactionPresentation {
  return {
    tagline: faction.description,
    lore: faction.description,
    theme: ["Faction", "Roster", "Tovek"],
    identity: "Flexible roster built for Tovek battles",
    difficulty: "Medium",
    accent: "#74b087",
    units: [],
    upgrades: [{ name: "Faction Tech", detail: "Upgrade details are available in the in-match tech tree." }],
  };
}

export function factionPresentation(faction: Pick<GameFaction, "id" | "description">): FactionPresentation {
  return Object.hasOwn(factionPresentations, faction.id)
    ? factionPresentations[faction.id]
    : defaultFactionPresentation(faction);
}
