import { describe, expect, it } from "vitest";
import {
  checkoutWaitTransition, noCheckout, pendingForMs, waitingAt, type CheckoutWait, type CheckoutWaitTransition,
} from "./checkoutWait";

describe("checkout wait", () => {
  it.each<[string, CheckoutWait, CheckoutWaitTransition, CheckoutWait]>([
    ["a first checkout starts the wait", noCheckout, { type: "opened", now: 1_000 }, { opened: true, pendingUntil: 1_000 + pendingForMs }],
    ["a later checkout starts it again", { opened: true, pendingUntil: 5 }, { type: "opened", now: 9_000 }, { opened: true, pendingUntil: 9_000 + pendingForMs }],
    ["arrived crowns end the wait, the returns still read", { opened: true, pendingUntil: 700 }, { type: "crownsArrived" }, { opened: true, pendingUntil: 0 }],
    ["crowns without a checkout change nothing", noCheckout, { type: "crownsArrived" }, noCheckout],
  ])("%s", (_, before, transition, after) => {
    expect(checkoutWaitTransition(before, transition)).toEqual(after);
  });

  it.each([
    ["before the end", 999, true],
    ["at the end", 1_000, false],
    ["after it", 1_001, false],
  ])("the wallet is read every few seconds %s: %s", (_, now, waiting) => {
    expect(waitingAt({ opened: true, pendingUntil: 1_000 }, now)).toBe(waiting);
  });
});
