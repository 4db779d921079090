import { describe, expect, it } from "vitest";
import { autoLaunchTransition, createAutoLaunchStore, type AutoLaunchTransition } from "./autoLaunchState";

describe("auto-launch state", () => {
  it.each<[string, string[], AutoLaunchTransition, string[]]>([
    ["a lobby is claimed", [], { type: "claimed", lobbyId: "lob_1" }, ["lob_1"]],
    ["a second claim changes nothing", ["lob_1"], { type: "claimed", lobbyId: "lob_1" }, ["lob_1"]],
    ["claims of two lobbies are both held", ["lob_1"], { type: "claimed", lobbyId: "lob_2" }, ["lob_1", "lob_2"]],
    ["a lobby given back may launch again", ["lob_1", "lob_2"], { type: "givenBack", lobbyId: "lob_1" }, ["lob_2"]],
    ["giving back a lobby never claimed changes nothing", ["lob_2"], { type: "givenBack", lobbyId: "lob_1" }, ["lob_2"]],
  ])("%s", (_, before, transition, after) => {
    const state = new Set(before);
    expect([...autoLaunchTransition(state, transition)].sort()).toEqual(after);
    expect([...state].sort()).toEqual([...before].sort());
  });

  it("a transition that changes nothing keeps the same state", () => {
    const state = new Set(["lob_1"]);
    expect(autoLaunchTransition(state, { type: "claimed", lobbyId: "lob_1" })).toBe(state);
    expect(autoLaunchTransition(state, { type: "givenBack", lobbyId: "lob_2" })).toBe(state);
  });

  it("the store answers from its latest transition", () => {
    const store = createAutoLaunchStore();
    expect(store.claimed("lob_1")).toBe(false);
    store.move({ type: "claimed", lobbyId: "lob_1" });
    expect(store.claimed("lob_1")).toBe(true);
    store.move({ type: "givenBack", lobbyId: "lob_1" });
    expect(store.claimed("lob_1")).toBe(false);
  });
});
