import { describe, expect, it } from "vitest";
import type { Lobby } from "../../api/types";
import type { Friendship } from "../../shared/friendships";
import {
  canSend, charactersLeft, clipMessage, conversationLacksNewest, lobbyCapacity, selectAfterRefresh, threadPreview, threadTitle, type ChatMessage,
  type ChatThread,
} from "./rules";

const me = "u_me";
const friendships: Friendship[] = [
  { id: "f1", status: "pending", direction: "outgoing", user: { id: "u_ann", displayName: "Ann" } },
];
const lobby = (over: Partial<Lobby>): Lobby => ({
  id: "l1", name: "Room", size: 2, privacy: "public", mapId: "forest-basin", status: "forming", mode: "tovek",
  createdAt: "", members: [{ userId: "a", displayName: "A" }], ...over,
});
const thread = (over: Partial<ChatThread>): ChatThread => ({ id: "t", type: "global", title: "Global", ...over });

describe("chat rules", () => {
  it.each([
    ["global keeps its title", thread({}), "Global"],
    ["a dm is named after the partner, pending or not", thread({ type: "dm", title: "Direct", memberIds: [me, "u_ann"] }), "Ann"],
    ["a dm with a stranger keeps its title", thread({ type: "dm", title: "Direct", memberIds: [me, "u_bob"] }), "Direct"],
    ["a lobby thread keeps its title", thread({ type: "lobby", title: "Lobby: Room", lobbyId: "l1" }), "Lobby: Room"],
  ])("%s", (_, given, title) => {
    expect(threadTitle(given, friendships, me)).toBe(title);
  });

  it.each([
    ["global", thread({}), [], "Everyone online"],
    ["listed lobby", thread({ type: "lobby", lobbyId: "l1" }), [lobby({})], "1/4 players"],
    ["lobby gone from the list", thread({ type: "lobby", lobbyId: "l9" }), [lobby({})], "Lobby thread"],
    ["dm", thread({ type: "dm" }), [], "Direct message"],
    ["last message wins", thread({ lastMessage: { senderDisplayName: "Ann", body: "hi" } }), [], "Ann: hi"],
  ])("preview of %s", (_, given, lobbies, preview) => {
    expect(threadPreview(given, lobbies)).toBe(preview);
  });

  it.each([
    [lobby({ size: 3 }), 6],
    [lobby({ mode: "hero_survival", heroSurvivalMode: "adventure", maxPlayers: 1 }), 1],
    [lobby({ mode: "hero_survival", heroSurvivalMode: "ffa", maxPlayers: 1 }), 2],
    [lobby({ mapId: "hero-survival", heroSurvivalMode: "ffa", maxPlayers: 9 }), 6],
    [lobby({ mode: "hero_survival", heroSurvivalMode: "teams", size: 2 }), 4],
  ])("lobby capacity %#", (given, capacity) => {
    expect(lobbyCapacity(given)).toBe(capacity);
  });

  it("cuts long input to 500 characters and refuses blank text", () => {
    expect(clipMessage("x".repeat(600))).toBe("x".repeat(500));
    expect(clipMessage("short")).toBe("short");
    expect([canSend("   ", "t", false), canSend(" hi ", "t", false), canSend("hi", "", false), canSend("hi", "t", true)])
      .toEqual([false, true, false, false]);
  });

  it.each([
    [["a", "b"], "b", "b"],
    [["a", "b"], "gone", "a"],
    [["a"], "", "a"],
    [[], "a", ""],
  ])("threads %j wanting %j select %j", (ids, wanted, selected) => {
    expect(selectAfterRefresh(ids.map((id) => thread({ id })), wanted)).toBe(selected);
  });
});

describe("the open conversation against the refreshed thread", () => {
  const shown = (...ids: string[]): ChatMessage[] =>
    ids.map((id) => ({ id, senderId: "u", senderDisplayName: "U", body: id, createdAt: "" }));
  const newest = (id?: string) => thread({ lastMessage: { id, senderDisplayName: "Alice", body: "Sure Bob!" } });
  it.each([
    ["a newer message than shown", newest("m3"), shown("m1", "m2"), true],
    ["the newest already shown", newest("m2"), shown("m1", "m2"), false],
    ["nothing shown yet, but the thread has a message", newest("m1"), shown(), true],
    ["a thread without messages", thread({ lastMessage: null }), shown(), false],
    ["a last message without id", newest(undefined), shown("m1"), false],
    ["no thread", undefined, shown("m1"), false],
  ])("%s", (_case, refreshed, messages, lacks) => {
    expect(conversationLacksNewest(refreshed, messages)).toBe(lacks);
  });

  it.each([
    ["", "500 of 500 characters left"],
    ["hello", "495 of 500 characters left"],
    ["x".repeat(500), "0 of 500 characters left"],
  ])("the composer note for %j", (text, note) => {
    expect(charactersLeft(text)).toBe(note);
  });
});
