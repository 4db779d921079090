// The return from the checkout page: on start and whenever the signed-in flag changes, the page
// address is read for a checkout result, the Shop is shown and the result leaves the address.
// Inside the desktop shell the checkout runs in the player's browser instead: once one was
// opened (or shown to copy), the wallet is read again each time the launcher window gets the focus
// back, and every few seconds for a while, since a window that never lost the focus (the address
// was paid on another device, say) gets no focus event.

import { useEffect, useRef } from "react";
import { getProfile } from "../../api/routes";
import { hasSession } from "../../api/session";
import type { Frame } from "../../app/frame";
import { checkoutWaitTransition, noCheckout, waitingAt, type CheckoutWaitTransition } from "./checkoutWait";
import { checkoutReturn, walletCrowns } from "./rules";

// Read synchronously by the window's events and the timer, so it is held outside React's state.
let wait = noCheckout;
const moveWait = (transition: CheckoutWaitTransition) => {
  wait = checkoutWaitTransition(wait, transition);
};
const pendingPollMs = 5000;

/** Records that a checkout was handed to the browser (or shown to copy), so the wallet is read on
 * the way back and for a while meanwhile. */
export function noteCheckoutOpened(now = Date.now()): void {
  moveWait({ type: "opened", now });
}

export function useCheckoutReturn(frame: Frame): void {
  // The return reads the address and calls the frame's setters, which never change. The frame ref
  // stays for the window's events, which read the player and the wallet as they are when they come.
  const frameRef = useRef(frame);
  frameRef.current = frame;
  const { signedIn, setView, setStatus, enterSession } = frame;

  useEffect(() => {
    const result = checkoutReturn(window.location.href, signedIn, hasSession());
    if (result.kind === "none" || result.kind === "wait") return;
    setView("shop");
    window.history.replaceState(window.history.state, "", result.cleanedUrl);
    if (result.kind === "cancel") {
      setStatus("Crown purchase canceled.");
      return;
    }
    setStatus("Payment complete. Refreshing your crowns...");
    if (!signedIn) return;
    // The crowns are granted when the payment provider confirms, which may come after this.
    getProfile().then(
      (profile) => {
        enterSession(profile, profile);
        setStatus(`Crowns refreshed: ${walletCrowns(profile)} available.`);
      },
      () => setStatus("Payment complete. Your crowns will appear after Stripe confirms the purchase."),
    );
  }, [signedIn, setView, setStatus, enterSession]);

  // Back in the window after a checkout in the browser: the wallet and the faction access again.
  useEffect(() => {
    const refresh = () => {
      if (!wait.opened || document.visibilityState === "hidden") return;
      const f = frameRef.current;
      if (!f.signedIn) return;
      const before = walletCrowns(f.profile);
      f.refreshPlayerData().then(
        (fresh) => {
          if (!fresh?.profile) return;
          const now = walletCrowns(fresh.profile);
          if (now !== before) {
            moveWait({ type: "crownsArrived" }); // no more reads every few seconds until the next checkout
            setStatus(`Crowns refreshed: ${now} available.`);
          }
        },
        () => undefined, // the outage notice says why; the next return tries again
      );
    };
    const poll = window.setInterval(() => {
      if (waitingAt(wait, Date.now())) refresh();
    }, pendingPollMs);
    window.addEventListener("focus", refresh);
    document.addEventListener("visibilitychange", refresh);
    return () => {
      window.clearInterval(poll);
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", refresh);
    };
  }, [setStatus]);
}
