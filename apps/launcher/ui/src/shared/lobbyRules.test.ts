// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Lobby, LobbyMember, Profile } from "../api/types";
import {
  browserFormatLabel, endpointLabel, heroStarterLabel, heroSurvivalFormat, lobbyCapacity, lobbyFormatLabel,
  newestLaunchedLobby, rosterColumns, selectedLobby, shownRoom, sizeLock, teamLabel,
} from "./lobbyRules";

const member = (userId: string, team: number | null = 0): LobbyMember => ({ userId, displayName: userId, team });

function lobby(over: Partial<Lobby> = {}): Lobby {
  return {
    id: "l1", name: "L", size: 1, privacy: "public", mapId: "forest-basin", status: "forming", mode: "tovek",
    createdAt: "2026-01-01T00:00:00.000Z", members: [], ...over,
  };
}
const room = (heroSurvivalMode: string | undefined, size: number, maxPlayers?: number, over: Partial<Lobby> = {}) =>
  lobby({ mode: "hero_survival", mapId: "hero-survival", heroSurvivalMode, size, maxPlayers, ...over });

describe("capacity and labels", () => {
  it.each<[string, Lobby, number, string, string, string]>([
    // name, lobby, capacity, format label, browser format, label of team 1
    ["2v2 custom", lobby({ size: 2, mapId: "stone-crossing" }), 4, "stone-crossing", "2v2", "Team B"],
    ["adventure 4", room("adventure", 2, 4), 4, "Adventure 4 · Hero Survival", "Adventure 4", "Adventure"],
    ["adventure solo", room("adventure", 1, 1), 1, "Adventure 1 · Hero Survival", "Adventure 1", "Adventure"],
    ["squad floor of 1", room("squad", 1, 0), 1, "Adventure 1 · Hero Survival", "Adventure 1", "Adventure"],
    ["duel", room("duel", 1, 2), 2, "Duel · Hero Survival", "Duel", "Hero 2"],
    ["duel floor of 2", room("duel", 1, 1), 2, "Duel · Hero Survival", "Duel", "Hero 2"],
    ["ffa capped at 6", room("ffa", 4, 8), 6, "FFA 6 · Hero Survival", "FFA 6", "Hero 2"],
    ["teams 3v3", room("teams", 3, 6), 6, "3v3 · Hero Survival", "3v3", "Team B"],
    ["no maxPlayers: size x 2", room("teams", 2), 4, "2v2 · Hero Survival", "2v2", "Team B"],
    ["mode missing, map decides", room(undefined, 1, 3, { mode: "tovek" }), 3, "Adventure 3 · Hero Survival", "Adventure 3", "Adventure"],
  ])("%s", (_name, given, capacity, format, browser, team1) => {
    expect(lobbyCapacity(given)).toBe(capacity);
    expect(lobbyFormatLabel(given)).toBe(format);
    expect(browserFormatLabel(given)).toBe(browser);
    expect(teamLabel(given, 1)).toBe(team1);
  });

  it("labels no team, team A and high team numbers", () => {
    expect([null, undefined, 0, 1, 4].map((t) => teamLabel(lobby(), t))).toEqual(["-", "-", "Team A", "Team B", "Team 5"]);
  });

  it("names hero starters, unknown ones as Wizard", () => {
    expect(["wand", "bow", "sword", "dagger", "staff", null].map(heroStarterLabel)).toEqual([
      "Wizard", "Archer", "Swordsman", "Swordsman", "Wizard", "Wizard",
    ]);
  });
});

describe("heroSurvivalFormat", () => {
  it.each([
    ["duel", 5, 5, 3, { heroSurvivalMode: "duel", size: 1, maxPlayers: 2 }],
    ["teams", 1, 3, 3, { heroSurvivalMode: "teams", size: 3, maxPlayers: 6 }],
    ["ffa", 1, 5, 2, { heroSurvivalMode: "ffa", size: 3, maxPlayers: 5 }],
    ["adventure", 1, 3, 2, { heroSurvivalMode: "adventure", size: 1, maxPlayers: 1 }],
    ["adventure", 5, 3, 2, { heroSurvivalMode: "adventure", size: 3, maxPlayers: 5 }],
    ["anything else", 4, 3, 2, { heroSurvivalMode: "adventure", size: 2, maxPlayers: 4 }],
  ] as const)("%s with %i adventure / %i ffa heroes, team size %i", (format, adventure, ffa, team, shape) => {
    expect(heroSurvivalFormat(format, adventure, ffa, team)).toEqual(shape);
  });
});

describe("team roster", () => {
  it.each<[string, Lobby, [string, string[]][]]>([
    ["a member without a team is listed nowhere", lobby({ members: [member("a", 1), member("b", null), member("c", 0)] }),
      [["Team A", ["c"]], ["Team B", ["a"]]]],
    ["no members shows both teams", lobby(), [["Team A", []], ["Team B", []]]],
    ["only a teamless member still makes team 0", lobby({ members: [member("x", null)] }), [["Team A", []]]],
    ["adventure rooms have one column", room("adventure", 2, 4, { members: [member("a", 0), member("b", 1)] }),
      [["Adventure", ["a"]]]],
    ["duel columns are heroes", room("duel", 1, 2, { members: [member("b", 1), member("a", 0)] }),
      [["Hero 1", ["a"]], ["Hero 2", ["b"]]]],
  ])("%s", (_name, given, expected) => {
    expect(rosterColumns(given).map((c) => [c.label, c.members.map((m) => m.userId)])).toEqual(expected);
  });
});

describe("which lobby a screen shows", () => {
  const mine = (id: string, status = "forming", createdAt = "2026-01-01T00:00:00.000Z") =>
    lobby({ id, status, createdAt, members: [member("me")] });
  const other = (id: string, status = "forming") => lobby({ id, status, members: [member("else")] });
  const myRoom = (id: string, status = "forming") => room("adventure", 1, 2, { id, status, members: [member("me")] });
  const openRoom = (id: string, status = "forming") => room("adventure", 1, 2, { id, status, members: [member("else")] });

  it.each<[string, Lobby[], string, string | null]>([
    ["the selected id wins", [other("a"), mine("b"), other("c")], "c", "c"],
    ["else the player's first lobby", [other("a"), mine("b"), mine("c")], "gone", "b"],
    ["else the first lobby", [other("a"), other("b")], "", "a"],
    ["nothing in an empty list", [], "a", null],
  ])("selected lobby: %s", (_name, lobbies, selected, expected) => {
    expect(selectedLobby(lobbies, selected, "me")?.id ?? null).toBe(expected);
  });

  it.each<[string, Lobby[], string | null]>([
    ["the player's last forming room", [myRoom("a"), myRoom("b"), myRoom("c", "launched")], "b"],
    ["else the player's last room", [myRoom("a", "launched"), myRoom("b", "launched"), openRoom("c")], "b"],
    ["else the first forming room", [openRoom("a", "launched"), openRoom("b"), openRoom("c")], "b"],
    ["else the first room", [openRoom("a", "launched"), openRoom("b", "launched")], "a"],
    ["completed rooms and other lobbies never", [myRoom("a", "completed"), mine("b")], null],
  ])("shown room: %s", (_name, lobbies, expected) => {
    expect(shownRoom(lobbies, "me")?.id ?? null).toBe(expected);
  });

  it("the automatic launch looks at the newest started lobby of the player", () => {
    const lobbies = [
      mine("old", "launched", "2026-01-01T00:00:00.000Z"),
      mine("new", "launched", "2026-01-02T00:00:00.000Z"),
      mine("forming", "forming", "2026-01-03T00:00:00.000Z"),
      { ...other("theirs", "launched"), createdAt: "2026-01-04T00:00:00.000Z" },
    ];
    expect(newestLaunchedLobby(lobbies, "me")?.id).toBe("new");
    expect(newestLaunchedLobby(lobbies, "")).toBeNull();
  });
});

describe("create-game settings", () => {
  const profile = (unlocks: Record<string, unknown>): Profile => ({ id: "me", displayName: "me", progression: { unlocks } });
  it.each<[string, Profile | null, number, boolean, string]>([
    ["no profile locks nothing", null, 1, false, ""],
    ["no record locks nothing", profile({}), 2, false, ""],
    ["1v1 locked", profile({ quickplay1v1: { unlocked: false, reason: "Reach stage 4" } }), 1, true, "Reach stage 4"],
    ["team sizes follow quickplayTeam", profile({ quickplayTeam: { unlocked: false, reason: "Play 2" } }), 3, true, "Play 2"],
    ["unlocked", profile({ quickplayTeam: { unlocked: true, reason: "Play 2" } }), 2, false, "Play 2"],
  ])("%s", (_name, given, size, locked, reason) => {
    expect(sizeLock(given, size)).toEqual({ locked, reason });
  });

  it.each([["relay.example.net:443", "relay.example.net:443"], ["10.0.0.5", "10.0.0.5:7777"]])(
    "endpoint of %s",
    (address, shown) => expect(endpointLabel(address)).toBe(shown),
  );
});
