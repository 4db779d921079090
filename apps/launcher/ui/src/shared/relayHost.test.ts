import { beforeEach, describe, expect, it } from "vitest";
import { defaultRelayHost } from "./config";
import { readRelayHost } from "./relayHost";
import { storageKeys } from "./storage";

describe("relay host address at start-up", () => {
  beforeEach(() => localStorage.clear());

  it.each<[string, string | null, string]>([
    ["nothing stored", null, defaultRelayHost],
    ["a stale tunnel", "quiet-river-1234.trycloudflare.com:443", defaultRelayHost],
    ["a stale tunnel in capitals", "ABC.TryCloudflare.com", defaultRelayHost],
    ["an address of the player's", "10.0.0.5", "10.0.0.5"],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(storageKeys.hostEndpoint, stored);
    expect(readRelayHost()).toBe(expected);
    expect(localStorage.getItem(storageKeys.hostEndpoint)).toBe(expected);
  });
});
