// The return from the checkout page: on start and whenever the signed-in flag changes, the page
// address is read for a checkout result, the Shop is shown and the result leaves the address.

import { useEffect, useRef } from "react";
import { getProfile } from "../../api/routes";
import { hasSession } from "../../api/session";
import type { Frame } from "../../app/frame";
import { checkoutReturn, walletCrowns } from "./rules";

export function useCheckoutReturn(frame: Frame): void {
  const frameRef = useRef(frame);
  frameRef.current = frame;

  useEffect(() => {
    const f = frameRef.current;
    const result = checkoutReturn(window.location.href, f.signedIn, hasSession());
    if (result.kind === "none" || result.kind === "wait") return;
    f.setView("shop");
    window.history.replaceState(window.history.state, "", result.cleanedUrl);
    if (result.kind === "cancel") {
      f.setStatus("Crown purchase canceled.");
      return;
    }
    f.setStatus("Payment complete. Refreshing your crowns...");
    if (!f.signedIn) return;
    // The crowns are granted when the payment provider confirms, which may come after this.
    getProfile().then(
      (profile) => {
        const now = frameRef.current;
        now.enterSession(profile, profile);
        now.setStatus(`Crowns refreshed: ${walletCrowns(profile)} available.`);
      },
      () => frameRef.current.setStatus("Payment complete. Your crowns will appear after Stripe confirms the purchase."),
    );
  }, [frame.signedIn]);
}
