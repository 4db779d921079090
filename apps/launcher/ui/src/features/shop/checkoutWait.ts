// A checkout handed to the browser (or shown to copy) and the crowns it waits for. Once one was
// opened, the wallet is read on each return to the window; for a while after the latest one it is
// also read every few seconds, until the crowns arrive. It changes only through
// `checkoutWaitTransition`.

export interface CheckoutWait {
  /** A checkout was opened since the page loaded. */
  opened: boolean;
  /** Until when the wallet is read every few seconds (0: no checkout waits for its crowns). */
  pendingUntil: number;
}

export const noCheckout: CheckoutWait = { opened: false, pendingUntil: 0 };

/** How long after a checkout is opened its crowns are waited for. */
export const pendingForMs = 10 * 60 * 1000;

export type CheckoutWaitTransition =
  /** A checkout went to the browser (or was shown to copy) at `now`. */
  | { type: "opened"; now: number }
  /** The wallet changed: no more reads every few seconds until the next checkout. */
  | { type: "crownsArrived" };

export function checkoutWaitTransition(state: CheckoutWait, transition: CheckoutWaitTransition): CheckoutWait {
  switch (transition.type) {
    case "opened":
      return { opened: true, pendingUntil: transition.now + pendingForMs };
    case "crownsArrived":
      return state.pendingUntil === 0 ? state : { ...state, pendingUntil: 0 };
  }
}

/** True while the wallet is read every few seconds. */
export function waitingAt(state: CheckoutWait, now: number): boolean {
  return state.pendingUntil > now;
}
