// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { getProfile, listChatThreads, listFactions, listLobbies, startCrownCheckout } from "./routes";
import { MalformedAnswerError } from "./schemas";

const answering = (body: unknown) =>
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify(body), { status: 200 })));

afterEach(() => vi.unstubAllGlobals());

describe("answers checked at the edge", () => {
  it.each<[string, () => Promise<unknown>, unknown, string]>([
    ["a profile without an id", getProfile, { displayName: "Ann" }, "(profile at id:"],
    ["a wallet that is no number", getProfile, { id: "u", displayName: "A", progression: { wallet: { softCurrency: "9" } } },
      "(profile at progression.wallet.softCurrency:"],
    ["a faction list that is an object", listFactions, { factions: [] }, "(factions:"],
    ["a lobby without members", listLobbies, [{ id: "l", name: "n", size: 1, status: "forming", mapId: "m" }], "(lobbies at 0.members:"],
    ["a thread whose last message has no body", listChatThreads,
      [{ id: "t", type: "global", title: "Global", lastMessage: { senderDisplayName: "A" } }], "(chat threads at 0.lastMessage.body:"],
    ["a checkout without its address", () => startCrownCheckout("crowns_500", "http://x"), { id: "cs_1" }, "(checkout at url:"],
  ])("%s fails with a clear message", async (_case, call, body, where) => {
    answering(body);
    const failure = await call().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(MalformedAnswerError);
    expect((failure as Error).message).toContain("The Tovek service sent an unreadable answer ");
    expect((failure as Error).message).toContain(where);
  });

  it("passes a fitting answer on with every member, also those no schema names", async () => {
    const profile = { id: "u", displayName: "A", ratings: [1], extra: { deep: true }, progression: { wallet: { softCurrency: 5 }, x: 1 } };
    answering(profile);
    expect(await getProfile()).toEqual(profile);
  });
});
