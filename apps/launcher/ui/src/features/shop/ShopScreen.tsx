// The Shop: the faction market (buy with crowns) and the crown packs (bought through the payment
// provider's checkout page, which replaces the interface until the player comes back).

import { useEffect, useRef, useState } from "react";
import { Coins, Shield, ShoppingCart } from "lucide-react";
import { messageOf } from "../../api/client";
import { buyFaction, buyFactionWithCash, listCrownPacks, startCrownCheckout } from "../../api/routes";
import type { GameFaction } from "../../api/types";
import { useFrame } from "../../app/frame";
import { factionPresentation, type FactionUnit } from "../../shared/factionPresentation";
import { factionBadge, factionIndexLabel } from "../../shared/factions";
import { invokeNative, isDesktopShell } from "../../native/bridge";
import { useQuery } from "@tanstack/react-query";
import { queryKeys } from "../../api/queries";
import { playSound } from "../../shared/sounds";
import {
  buyLabel, canBuy, packPrice, priceLine, rankedAccessLine, selectedFaction, walletCrowns, type CrownPack,
} from "./rules";
import { noteCheckoutOpened } from "./useCheckoutReturn";
import "./shop.css";
import "../../shared/tags.css";
import "../../shared/badge.css";

type PurchaseKind = "crowns" | "cash";

export const checkoutOpenedInBrowser =
  "Checkout opened in your browser. Your crowns arrive once the payment is complete.";
export const checkoutNotOpened = "Could not open your browser. Open the checkout address below to pay.";

/** Hands the checkout address to the desktop's browser; true when the desktop took it. */
async function openInBrowser(url: string): Promise<boolean> {
  try {
    return (await invokeNative<boolean>("open_external_url", { url })) === true;
  } catch {
    return false;
  }
}

export function ShopScreen() {
  const frame = useFrame();
  const { factions, profile, signedIn, refreshPlayerData, setStatus } = frame;
  const packsQuery = useQuery({ queryKey: queryKeys.crownPacks, queryFn: listCrownPacks });
  const packs: CrownPack[] = packsQuery.data ?? [];
  const packsFailed = packsQuery.isError;
  const [unopenedCheckout, setUnopenedCheckout] = useState("");
  // The crowns when the address to copy was shown: once more arrive, the checkout was paid and
  // the address is no longer shown.
  const crownsWhenShown = useRef<number | null>(null);
  const crownsNow = walletCrowns(profile);
  useEffect(() => {
    if (!unopenedCheckout) {
      crownsWhenShown.current = null;
    } else if (crownsWhenShown.current === null) {
      crownsWhenShown.current = crownsNow;
    } else if (crownsNow > crownsWhenShown.current) {
      setUnopenedCheckout("");
    }
  }, [unopenedCheckout, crownsNow]);
  const [chosenId, setChosenId] = useState("");
  const [purchases, setPurchases] = useState<ReadonlySet<string>>(new Set());
  const [checkouts, setCheckouts] = useState<ReadonlySet<string>>(new Set());
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);


  const mark = (setter: typeof setPurchases, key: string, on: boolean) =>
    setter((held) => {
      const next = new Set(held);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  const purchase = async (faction: GameFaction, kind: PurchaseKind) => {
    const key = `${kind}:${faction.id}`;
    mark(setPurchases, key, true);
    try {
      if (kind === "crowns") await buyFaction(faction.id);
      else await buyFactionWithCash(faction.id);
      const fresh = await refreshPlayerData();
      if (!fresh) return; // another player by now
      if (alive.current) setChosenId(faction.id);
      playSound("purchase");
      setStatus(`${factionIndexLabel(fresh.factions, faction.id)} unlocked permanently`);
    } catch (error) {
      playSound("error");
      setStatus(messageOf(error, "Could not unlock faction"));
    } finally {
      if (alive.current) mark(setPurchases, key, false);
    }
  };

  const checkout = async (pack: CrownPack) => {
    mark(setCheckouts, pack.id, true);
    setUnopenedCheckout("");
    try {
      const session = await startCrownCheckout(pack.id, window.location.origin);
      if (isDesktopShell) {
        // The launcher's view never leaves its own page (it carries the native commands): the
        // checkout opens in the player's browser through a native command (the view would drop
        // a window.open this long after the click), and the crowns arrive with the paid webhook.
        // The wallet is read again when the player comes back to the window.
        const opened = await openInBrowser(session.url);
        if (opened) {
          noteCheckoutOpened();
          setStatus(checkoutOpenedInBrowser);
        } else {
          // The player may still pay at the address shown: its crowns are looked for meanwhile.
          noteCheckoutOpened();
          playSound("error");
          setStatus(checkoutNotOpened);
          if (alive.current) setUnopenedCheckout(session.url);
        }
        if (alive.current) mark(setCheckouts, pack.id, false);
        return;
      }
      window.location.assign(session.url);
    } catch (error) {
      playSound("error");
      setStatus(messageOf(error, "Could not start crown checkout"));
      if (alive.current) mark(setCheckouts, pack.id, false);
    }
  };

  const selected = selectedFaction(factions, chosenId);
  const detail = selected ? factionPresentation(selected) : undefined;
  const buyBlocked = (faction: GameFaction, kind: PurchaseKind) =>
    !profile || !canBuy(faction) || purchases.has(`${kind}:${faction.id}`);

  return (
    <section className="screen shop-screen" data-testid="shop-screen">
      <div className="shop-top panel">
        <div>
          <span className="eyebrow">Faction market</span>
          <h2>Choose Your Army</h2>
        </div>
        <div className="shop-wallet">
          <span className="wallet" data-testid="shop-wallet"><Coins size={18} aria-hidden /> {walletCrowns(profile)} crowns</span>
          <span className="wallet"><Shield size={18} aria-hidden /> {rankedAccessLine(profile)}</span>
        </div>
      </div>

      {unopenedCheckout && (
        <div className="panel checkout-address" role="alert">
          <label htmlFor="checkout-address">{checkoutNotOpened}</label>
          <input id="checkout-address" readOnly value={unopenedCheckout}
            onFocus={(event) => event.currentTarget.select()} />
        </div>
      )}
      {packsFailed && packs.length === 0 && (
        <p className="muted" data-testid="packs-unavailable">Crown packs cannot be loaded right now.</p>
      )}
      <div className="crown-packs" role="group" aria-label="Crown packs">
        {packs.map((pack) => (
          <button key={pack.id} type="button" className="secondary crown-pack" title="Buy crowns with Stripe Checkout"
            disabled={!profile || checkouts.has(pack.id)} onClick={() => void checkout(pack)}>
            <Coins size={16} aria-hidden /> <span>{pack.label}</span> <strong>{packPrice(pack.priceUsdCents)}</strong>
          </button>
        ))}
      </div>

      <div className="shop-body">
        <ul className="faction-roster" aria-label="Factions">
          {factions.map((faction) => {
            const look = factionPresentation(faction);
            return (
              <li key={faction.id}>
                <button type="button" className={`faction-card${faction.id === selected?.id ? " selected" : ""}`}
                  style={{ borderColor: look.accent, borderLeftWidth: 6 }} aria-pressed={faction.id === selected?.id}
                  data-faction={faction.id} onClick={() => setChosenId(faction.id)}>
                  <Portraits units={look.units.slice(0, 3)} />
                  <span className="badge">{factionBadge(faction)}</span>
                  <strong>{faction.name}</strong>
                  <span className="muted">{look.tagline}</span>
                  <span className="muted">{look.difficulty}</span>
                  <span className="price">{priceLine(faction, signedIn)}</span>
                </button>
              </li>
            );
          })}
        </ul>

        {selected && detail && (
          <article className="panel faction-detail" style={{ borderColor: detail.accent, borderTopWidth: 6 }}
            aria-labelledby="faction-detail-name" data-testid="faction-detail">
            <span className="badge">{factionBadge(selected)}</span>
            <h2 id="faction-detail-name">{selected.name}</h2>
            <p className="muted">{selected.description}</p>
            <Portraits units={detail.units.slice(0, 3)} />
            <ul className="tags" aria-label="Themes">
              {detail.theme.map((tag) => <li key={tag}>{tag}</li>)}
            </ul>
            <p><strong>{detail.identity}</strong></p>
            <p>{detail.lore}</p>
            <ul className="unit-strip" aria-label="Units">
              {detail.units.map((unit) => (
                <li key={unit.name}>
                  {unit.portrait && <img src={unit.portrait} alt="" />}
                  <span>{unit.name}</span>
                </li>
              ))}
            </ul>
            <ul className="upgrades" aria-label="Upgrades">
              {detail.upgrades.map((upgrade) => (
                <li key={upgrade.name}><strong>{upgrade.name}</strong> <span className="muted">{upgrade.detail}</span></li>
              ))}
            </ul>
            <div className="actions">
              <button type="button" className="primary" disabled={buyBlocked(selected, "crowns")}
                onClick={() => void purchase(selected, "crowns")}>
                <Coins size={16} aria-hidden /> {buyLabel(selected)}
              </button>
              <button type="button" className="secondary" title="Steam Wallet purchases will be enabled after launch"
                disabled={buyBlocked(selected, "cash")} onClick={() => void purchase(selected, "cash")}>
                <ShoppingCart size={16} aria-hidden /> Cash
              </button>
            </div>
          </article>
        )}
      </div>
    </section>
  );
}

function Portraits({ units }: { units: FactionUnit[] }) {
  const shown = units.filter((unit) => unit.portrait);
  if (shown.length === 0) return null;
  return (
    <span className="portraits">
      {shown.map((unit) => <img key={unit.name} src={unit.portrait} alt={unit.name} />)}
    </span>
  );
}
