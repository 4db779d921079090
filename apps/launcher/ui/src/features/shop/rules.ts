// Pure rules of the Shop: what each faction card and buy button says, which faction is selected
// by default, how prices read, and what a return from the checkout page asks for.

import type { GameFaction, Profile } from "../../api/types";
import { defaultFactionId, factionBadge, isPickableFaction } from "../../shared/factions";

export { walletCrowns } from "../../shared/wallet";

export const defaultSoftPrice = 1000;

export interface CrownPack {
  id: string;
  label: string;
  priceUsdCents: number;
}

export function softPriceOf(faction: GameFaction): number {
  return faction.access?.softPrice ?? defaultSoftPrice;
}

/** The price line of a roster card. */
export function priceLine(faction: GameFaction, signedIn: boolean): string {
  if (!isPickableFaction(faction)) return "Coming soon";
  if (signedIn && faction.access?.purchasable) return `${softPriceOf(faction)} crowns`;
  if (faction.access?.accessible) return "Playable";
  return "Locked";
}

export function canBuy(faction: GameFaction): boolean {
  return isPickableFaction(faction) && faction.access?.purchasable === true;
}

/** The crowns button reads its price when the faction can be bought, else the faction's badge. */
export function buyLabel(faction: GameFaction): string {
  return canBuy(faction) ? `Buy ${softPriceOf(faction)} crowns` : factionBadge(faction);
}

/** The player's choice while it is listed, else the first faction worth offering. */
export function selectedFaction(factions: readonly GameFaction[], chosenId: string): GameFaction | undefined {
  const chosen = factions.find((f) => f.id === chosenId);
  if (chosenId && chosen) return chosen;
  const pickable = factions.filter(isPickableFaction);
  return (
    pickable.find((f) => f.access?.purchasable) ??
    pickable.find((f) => !f.access?.owned && !f.access?.includedInBaseGame) ??
    factions.find((f) => f.id === defaultFactionId) ??
    factions[0]
  );
}

const usd = new Intl.NumberFormat("en-US", { style: "currency", currency: "USD" });

export function packPrice(priceUsdCents: number): string {
  return usd.format(priceUsdCents / 100);
}

export function rankedAccessLine(profile: Profile | null): string {
  const progression = profile?.progression;
  const count = typeof progression?.accessibleFactionCount === "number" ? progression.accessibleFactionCount : 0;
  const required =
    typeof progression?.rankedRequiredFactionAccess === "number" ? progression.rankedRequiredFactionAccess : 8;
  return `Ranked ${count}/${required}`;
}

export type CheckoutReturn =
  | { kind: "none" }
  | { kind: "wait" }
  | { kind: "cancel"; cleanedUrl: string }
  | { kind: "success"; cleanedUrl: string };

/**
 * What the page address says about a checkout the player is coming back from. A result seen
 * while a held session is still being restored waits for the sign-in to finish: the restore
 * writes its own status, which would otherwise replace the checkout note at once.
 */
export function checkoutReturn(href: string, signedIn: boolean, sessionHeld: boolean): CheckoutReturn {
  const url = new URL(href);
  const result = url.searchParams.get("stripe");
  if (result === null) return { kind: "none" };
  if (!signedIn && sessionHeld) return { kind: "wait" };
  url.searchParams.delete("stripe");
  url.searchParams.delete("session_id");
  const query = url.searchParams.toString();
  const cleanedUrl = `${url.pathname}${query ? `?${query}` : ""}${url.hash}`;
  return result === "cancel" ? { kind: "cancel", cleanedUrl } : { kind: "success", cleanedUrl };
}
