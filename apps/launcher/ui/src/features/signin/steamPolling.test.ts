// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SteamPollAnswer } from "../../api/types";
import { pollSteamAttempt } from "./steamPolling";

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

function handlers(answers: () => Promise<SteamPollAnswer>) {
  return {
    poll: vi.fn((_id: string) => answers()),
    onComplete: vi.fn(),
    onExpired: vi.fn(),
    onFailed: vi.fn(),
    now: () => Date.now(),
  };
}

describe("Steam sign-in polling", () => {
  it("polls every 2 s while pending and gives up once 600 s have passed", async () => {
    const h = handlers(async () => ({ status: "pending" }));
    pollSteamAttempt("steam_1", h);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(h.poll).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.poll).toHaveBeenCalledWith("steam_1");
    await vi.advanceTimersByTimeAsync(598_000);
    expect(h.poll).toHaveBeenCalledTimes(300);
    expect(h.onExpired).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(h.onExpired).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.poll).toHaveBeenCalledTimes(300);
    expect(h.onComplete).not.toHaveBeenCalled();
  });

  it("stops at the first complete answer", async () => {
    let count = 0;
    const h = handlers(async () => ({ status: ++count === 3 ? "complete" : "pending", token: "t" }));
    pollSteamAttempt("steam_1", h);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.poll).toHaveBeenCalledTimes(3);
    expect(h.onComplete).toHaveBeenCalledWith({ status: "complete", token: "t" });
  });

  it("stops at the first failed poll", async () => {
    const h = handlers(async () => { throw new Error("Unknown Steam sign-in attempt."); });
    pollSteamAttempt("steam_1", h);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.poll).toHaveBeenCalledTimes(1);
    expect(h.onFailed).toHaveBeenCalledTimes(1);
    expect(h.onExpired).not.toHaveBeenCalled();
  });
});
