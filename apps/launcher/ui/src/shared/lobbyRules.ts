// Lobby rules shared by the online-play screens (and the chat): capacity, labels, which lobby a
// screen shows, the roster columns and the create-game defaults. Pure functions, no I/O.

import type { Lobby, LobbyMember, Profile } from "../api/types";

export const heroSurvivalMapId = "hero-survival";
export const heroSurvivalModeName = "hero_survival";

export function isHeroSurvivalLobby(lobby: Pick<Lobby, "mode" | "mapId">): boolean {
  return lobby.mode === heroSurvivalModeName || lobby.mapId === heroSurvivalMapId;
}

type LobbyShape = Pick<Lobby, "mode" | "mapId" | "size" | "heroSurvivalMode" | "maxPlayers">;

export function lobbyCapacity(lobby: LobbyShape): number {
  if (!isHeroSurvivalLobby(lobby)) return lobby.size * 2;
  const solo = lobby.heroSurvivalMode === "adventure" || lobby.heroSurvivalMode === "squad";
  const minimum = solo ? 1 : 2;
  const wanted = typeof lobby.maxPlayers === "number" ? lobby.maxPlayers : lobby.size * 2;
  return Math.max(minimum, Math.min(6, wanted));
}

/** "Duel · Hero Survival", "2v2 · Hero Survival", ...; the map id for other lobbies. */
export function lobbyFormatLabel(lobby: LobbyShape): string {
  if (!isHeroSurvivalLobby(lobby)) return lobby.mapId;
  switch (lobby.heroSurvivalMode) {
    case "duel":
      return "Duel · Hero Survival";
    case "teams":
      return `${lobby.size}v${lobby.size} · Hero Survival`;
    case "ffa":
      return `FFA ${lobbyCapacity(lobby)} · Hero Survival`;
    default:
      return `Adventure ${lobbyCapacity(lobby)} · Hero Survival`;
  }
}

/** The format column of the lobby browser. */
export function browserFormatLabel(lobby: LobbyShape): string {
  if (!isHeroSurvivalLobby(lobby)) return `${lobby.size}v${lobby.size}`;
  return lobbyFormatLabel(lobby).replace(" · Hero Survival", "");
}

export function teamLabel(lobby: LobbyShape, team: number | null | undefined): string {
  if (team === null || team === undefined) return "-";
  if (isHeroSurvivalLobby(lobby)) {
    const mode = lobby.heroSurvivalMode;
    if (mode === undefined || mode === "adventure" || mode === "squad") return "Adventure";
    if (mode === "ffa" || mode === "duel") return `Hero ${team + 1}`;
  }
  if (team === 0) return "Team A";
  if (team === 1) return "Team B";
  return `Team ${team + 1}`;
}

export const heroStarters = ["wand", "bow", "sword"] as const;

export function heroStarterLabel(starter: string | null | undefined): string {
  switch (starter) {
    case "bow":
      return "Archer";
    case "sword":
    case "dagger":
      return "Swordsman";
    default:
      return "Wizard";
  }
}

export type HeroSurvivalFormat = "adventure" | "duel" | "ffa" | "teams";

export interface HeroSurvivalShape {
  heroSurvivalMode: HeroSurvivalFormat;
  size: number;
  maxPlayers: number;
}

/** What a Hero Survival room is created with, from the room form's choices. */
export function heroSurvivalFormat(
  format: string,
  adventureHeroes: number,
  ffaHeroes: number,
  teamSize: number,
): HeroSurvivalShape {
  switch (format) {
    case "duel":
      return { heroSurvivalMode: "duel", size: 1, maxPlayers: 2 };
    case "teams":
      return { heroSurvivalMode: "teams", size: teamSize, maxPlayers: 2 * teamSize };
    case "ffa":
      return { heroSurvivalMode: "ffa", size: Math.ceil(ffaHeroes / 2), maxPlayers: ffaHeroes };
    default:
      return {
        heroSurvivalMode: "adventure",
        size: Math.max(1, Math.ceil(adventureHeroes / 2)),
        maxPlayers: adventureHeroes,
      };
  }
}

export function memberOf(lobby: Lobby, userId: string): LobbyMember | undefined {
  if (!userId) return undefined;
  return lobby.members.find((member) => member.userId === userId);
}

export function isLobbyFull(lobby: Lobby): boolean {
  return lobby.members.length >= lobbyCapacity(lobby);
}

/** The Multiplayer view's lobby: the selected one, else the player's first, else the first. */
export function selectedLobby(lobbies: readonly Lobby[], selectedId: string, userId: string): Lobby | null {
  return (
    lobbies.find((lobby) => lobby.id === selectedId) ??
    lobbies.find((lobby) => memberOf(lobby, userId)) ??
    lobbies[0] ??
    null
  );
}

/** The Hero Survival view's room, among the rooms that are not completed. */
export function shownRoom(lobbies: readonly Lobby[], userId: string): Lobby | null {
  const rooms = lobbies.filter((lobby) => isHeroSurvivalLobby(lobby) && lobby.status !== "completed");
  const mine = rooms.filter((lobby) => memberOf(lobby, userId));
  return (
    mine.filter((lobby) => lobby.status === "forming").at(-1) ??
    mine.at(-1) ??
    rooms.find((lobby) => lobby.status === "forming") ??
    rooms[0] ??
    null
  );
}

export interface RosterColumn {
  team: number;
  label: string;
  members: LobbyMember[];
}

/** One column per team; a member without a team is counted elsewhere but listed in none. */
export function rosterColumns(lobby: Lobby): RosterColumn[] {
  let teams: number[];
  const solo = lobby.heroSurvivalMode === "adventure" || lobby.heroSurvivalMode === "squad";
  if (isHeroSurvivalLobby(lobby) && solo) teams = [0];
  else if (lobby.members.length === 0) teams = [0, 1];
  else teams = [...new Set(lobby.members.map((member) => member.team ?? 0))].sort((a, b) => a - b);
  return teams.map((team) => ({
    team,
    label: teamLabel(lobby, team),
    members: lobby.members.filter((member) => member.team === team),
  }));
}

/** The newest started lobby the player is in: the one the automatic launch looks at. */
export function newestLaunchedLobby(lobbies: readonly Lobby[], userId: string): Lobby | null {
  let newest: Lobby | null = null;
  for (const lobby of lobbies) {
    if (lobby.status !== "launched" || !memberOf(lobby, userId)) continue;
    if (!newest || lobby.createdAt > newest.createdAt) newest = lobby;
  }
  return newest;
}

/** The relay host address as shown: the default game port is added when none is given. */
export function endpointLabel(relayHost: string): string {
  return relayHost.includes(":") ? relayHost : `${relayHost}:7777`;
}

export const sampleHandle = "Commander";
export const defaultGameName = `${sampleHandle}'s Game`;

export const lobbySizes = [1, 2, 3] as const;
export const lobbyMaps = [
  { id: "forest-basin", label: "Forest Basin" },
  { id: "ranked-tovek", label: "Ranked Tovek" },
  { id: "stone-crossing", label: "Stone Crossing" },
] as const;
export const privacyChoices = [
  { id: "public", label: "Public" },
  { id: "friends", label: "Friends" },
  { id: "private", label: "Private" },
] as const;

export interface SizeLock {
  locked: boolean;
  reason: string;
}

/** Whether a lobby size is locked by the profile's unlocks; without a profile nothing is. */
export function sizeLock(profile: Profile | null, size: number): SizeLock {
  const unlocks = profile?.progression?.unlocks;
  const record = unlocks?.[size === 1 ? "quickplay1v1" : "quickplayTeam"];
  if (!record || typeof record !== "object") return { locked: false, reason: "" };
  return {
    locked: record.unlocked !== true,
    reason: typeof record.reason === "string" ? record.reason : "",
  };
}

export type LaunchRole = "Host" | "Client" | "Spectator";

export function roleLabel(member: LobbyMember | undefined): LaunchRole {
  if (!member) return "Spectator";
  return member.isHost ? "Host" : "Client";
}
