import { describe, expect, it } from "vitest";
import {
  friendActionStatus, pendingRequests, presenceHighlighted, presenceText, providersLine, searchNote,
  searchResultPill, type Friendship,
} from "./rules";

const friendship = (id: string, userId: string, status: string, direction?: string): Friendship => ({
  id, status, direction, user: { id: userId, displayName: `Player ${userId}` },
});

describe("friends rules", () => {
  it.each([
    [["email", "steam"], "email + steam"],
    [["steam"], "steam"],
    [[], "Tovek account"],
    [undefined, "Tovek account"],
  ])("providers %j read %s", (providers, line) => {
    expect(providersLine(providers)).toBe(line);
  });

  it.each([
    ["in_match", "in match", true],
    ["in_lobby", "in lobby", true],
    ["online", "online", false],
    ["in_ranked_queue", "in ranked queue", false],
    [undefined, "", false],
  ])("presence %s reads %j (highlighted %s)", (status, text, highlighted) => {
    expect(presenceText(status)).toBe(text);
    expect(presenceHighlighted(status)).toBe(highlighted);
  });

  it.each([
    ["", 0, "Type at least 2 characters to search."],
    ["a", 0, "Type at least 2 characters to search."],
    ["  ", 0, "Type at least 2 characters to search."],
    [" a ", 3, "Type at least 2 characters to search."],
    ["ab", 0, "No players found."],
    ["ab", 1, null],
  ])("search text %j with %i results notes %j", (text, count, note) => {
    expect(searchNote(text, count)).toBe(note);
  });

  it("a found user shows the friendship's state, or nothing when they can be added", () => {
    const friendships = [
      friendship("f1", "u1", "accepted"),
      friendship("f2", "u2", "pending", "incoming"),
      friendship("f3", "u3", "pending", "outgoing"),
    ];
    expect(["u1", "u2", "u3", "u4"].map((id) => searchResultPill(id, friendships))).toEqual([
      { label: "friend", highlighted: true },
      { label: "incoming", highlighted: false },
      { label: "outgoing", highlighted: false },
      null,
    ]);
    expect(pendingRequests(friendships)).toEqual({ incoming: [friendships[1]], outgoing: [friendships[2]] });
  });

  it.each([
    ["add", "Friend request sent to Ann"],
    ["accept", "Accepted Ann"],
    ["decline", "Declined Ann"],
    ["cancel", "Canceled request to Ann"],
    ["remove", "Removed Ann"],
  ] as const)("%s reports %s", (action, status) => {
    expect(friendActionStatus(action, "Ann")).toBe(status);
  });
});
