// A checkout handed to the browser: its crowns are looked for while the window keeps the focus
// (paid on another device, or in a browser that never took the focus away), and no longer once
// they arrived.
import { render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { Profile } from "../../api/types";
import type { Frame } from "../../app/frame";
import { noteCheckoutOpened, useCheckoutReturn } from "./useCheckoutReturn";

const withCrowns = (softCurrency: number) =>
  ({ progression: { wallet: { softCurrency } } }) as unknown as Profile;

function Host({ frame }: { frame: Frame }) {
  useCheckoutReturn(frame);
  return null;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it("reads the wallet every few seconds until the crowns of a pending checkout arrive", async () => {
  let crowns = 100;
  const refreshPlayerData = vi.fn(async () => ({ profile: withCrowns(crowns), factions: [] }));
  const setStatus = vi.fn();
  const frame = { signedIn: true, profile: withCrowns(100), refreshPlayerData, setStatus } as unknown as Frame;
  render(<Host frame={frame} />);

  await vi.advanceTimersByTimeAsync(20_000);
  expect(refreshPlayerData).not.toHaveBeenCalled(); // no checkout is waiting

  noteCheckoutOpened();
  await vi.advanceTimersByTimeAsync(5_000);
  expect(refreshPlayerData).toHaveBeenCalledTimes(1);
  expect(setStatus).not.toHaveBeenCalled();

  crowns = 600; // the paid webhook credited them
  await vi.advanceTimersByTimeAsync(5_000);
  expect(setStatus).toHaveBeenCalledWith("Crowns refreshed: 600 available.");
  const calls = refreshPlayerData.mock.calls.length;
  await vi.advanceTimersByTimeAsync(60_000);
  expect(refreshPlayerData).toHaveBeenCalledTimes(calls);
});
