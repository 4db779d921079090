// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  acceptFriend, buyFaction, latestRelease, listChatMessages, rankedLadderPath, searchUsers,
  singlePlayerHistoryPath, updateLobbyMember,
} from "./routes";

afterEach(() => vi.unstubAllGlobals());

function captureUrl(call: () => Promise<unknown>): Promise<{ url: string; method: string; body: unknown }> {
  return new Promise((resolve) => {
    vi.stubGlobal("fetch", vi.fn(async (url: string, init: RequestInit) => {
      resolve({ url, method: init.method ?? "GET", body: init.body });
      return new Response("null", { status: 200 });
    }));
    // Only the request matters here; the stub's empty answer may fail the answer check.
    call().catch(() => undefined);
  });
}

describe("route paths", () => {
  it.each([
    ["chat thread ids are encoded", () => listChatMessages("chat_a/b c"), "/chat/threads/chat_a%2Fb%20c/messages"],
    ["faction ids are encoded", () => buyFaction("high elves"), "/store/factions/high%20elves/buy"],
    ["search text is encoded", () => searchUsers("a&b=c"), "/users/search?q=a%26b%3Dc"],
    ["the platform is encoded", () => latestRelease("linux"), "/releases/latest?platform=linux"],
    ["service-issued ids are inserted as they are", () => acceptFriend("frn_1"), "/friends/frn_1"],
    ["lobby member changes go to members/me", () => updateLobbyMember("lobby_1", { ready: true }), "/lobbies/lobby_1/members/me"],
  ])("%s", async (_name, call, path) => {
    const { url } = await captureUrl(call);
    expect(url.endsWith(path)).toBe(true);
  });

  it("sends the documented bodies", async () => {
    expect(await captureUrl(() => acceptFriend("frn_1"))).toMatchObject({ method: "PATCH", body: '{"status":"accepted"}' });
    expect(await captureUrl(() => buyFaction("orcs"))).toMatchObject({ method: "POST", body: undefined });
  });

  it("asks for adjusted ladders for every queue but the solo duel", () => {
    expect(rankedLadderPath("ranked_1v1_solo")).toBe("/ranked/ladders/ranked_1v1_solo?limit=5");
    expect(rankedLadderPath("ranked_3v3_team")).toBe("/ranked/ladders/ranked_3v3_team?limit=5&adjusted=1");
  });

  it("orders history parameters and defaults the limit", () => {
    expect(singlePlayerHistoryPath()).toBe("/single-player/matches/history?limit=25");
    expect(singlePlayerHistoryPath({ matchId: "match_1", mode: "campaign", userId: "usr_1", limit: 3 })).toBe(
      "/single-player/matches/history?mode=campaign&userId=usr_1&matchId=match_1&limit=3",
    );
  });
});
