// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  getMatch, getProfile, joinRankedQueue, listChatThreads, listFactions, listFriends, listLobbies, rankedFactionStats,
  rankedLadder, rankedPlayerSearch, rankedSession, searchUsers, singlePlayerHistory, singlePlayerLadder,
  startCrownCheckout,
} from "./routes";
import { listBlockedPlayers } from "./safety";
import { MalformedAnswerError } from "./schemas";

// Answers as the service writes them (backend/src/store: ranked.cpp, ladders.cpp, matches.cpp,
// single_player_history.cpp, friends.cpp, blocks.cpp), members the screens do not read included.
const user = { id: "usr_2", displayName: "Bo", status: "online", authProviders: ["email"], createdAt: "2026-05-01T09:00:00.000Z" };
const rating = { queueId: "ranked_1v1_solo", seasonId: "s1", visibleTier: "Bronze", elo: 1000, adjustedElo: 1000, wins: 0, losses: 0, gamesPlayed: 0 };
const ticket = {
  id: "ticket_1", queueId: "ranked_1v1_solo", userIds: ["usr_1"], status: "queued", createdAt: "2026-05-01T10:00:00.000Z",
  queuedAt: "2026-05-01T10:00:00.000Z", averageElo: 1000,
};
const rankedMatch = {
  id: "rmatch_1", queueId: "ranked_1v1_solo", teamA: ["usr_1"], teamB: ["usr_2"], acceptedUserIds: [], factionSelections: {},
  status: "accepting", createdAt: "2026-05-01T10:00:00.000Z", acceptExpiresAt: "2026-05-01T10:00:30.000Z",
  factionSelectExpiresAt: "2026-05-01T10:01:30.000Z",
};
const participants = [
  { userId: "usr_1", displayName: "Ann", team: 0, factionId: "orcs" },
  { userId: "singleplayer-ai-usr_1", displayName: "AI", team: 1, factionId: null },
];
const match = {
  id: "match_1", status: "completed", kind: "singleplayer", singlePlayerMode: "campaign", mapId: "forest-basin", winnerTeam: 0,
  serverEndpoint: "relay:443", createdAt: "2026-05-01T10:00:00.000Z", participants, report: { durationSeconds: 300, rounds: [] },
};
const historyEntry = {
  id: "match_1", mapId: null, status: "completed", mode: "campaign", playerUserId: "usr_1", playerDisplayName: null,
  playerFactionId: "orcs", enemyFactionId: null, furthestRound: 3, goldSpent: 120, finalGold: 0, won: true,
  createdAt: "2026-05-01T10:00:00.000Z", completedAt: "2026-05-01T10:05:00.000Z", durationSeconds: null, finalScore: null,
  purchases: [], rounds: [], events: [],
};
const ladderRow = {
  userId: "usr_1", displayName: null, mode: "campaign", bestRound: 3, goldSpent: 120, finalGold: 0, wins: 1, attempts: 2,
  completedAt: "2026-05-01T10:05:00.000Z", matchId: "match_1", rank: 1,
};
const tally = { factionId: "orcs", factionName: "Orcs", games: 2, wins: 1, losses: 1, winRate: 50 };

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
    ["a ranked ticket without its queue", rankedSession, { ticket: { ...ticket, queueId: undefined } }, "(ranked session at ticket.queueId:"],
    ["a ranked match whose teams are no list", rankedSession, { match: { ...rankedMatch, teamB: "usr_2" } }, "(ranked session at match.teamB:"],
    ["a queue join that is neither ticket nor match", () => joinRankedQueue("ranked_1v1_solo"), { ok: true }, "(ranked queue:"],
    ["a ladder row whose rating is text", () => rankedLadder("ranked_1v1_solo"),
      [{ ...rating, userId: "usr_1", displayName: "Ann", rank: 1, ladderElo: "1000" }], "(ranked ladder at 0.ladderElo:"],
    ["a ranked player without a name", () => rankedPlayerSearch("bo", "ranked_1v1_solo"), [{ ...rating, id: "usr_2" }],
      "(ranked player search at 0.displayName:"],
    ["faction statistics without their matchups", () => rankedFactionStats("ranked_1v1_solo"),
      { queueId: "ranked_1v1_solo", matchesCount: 0, factions: [] }, "(faction statistics at matchups:"],
    ["a match without a status", () => getMatch("match_1"), { ...match, status: undefined }, "(match at status:"],
    ["a participant without a player", () => getMatch("match_1"), { ...match, participants: [{ team: 0 }] }, "(match at participants.0.userId:"],
    ["a history entry without its time", () => singlePlayerHistory(), [{ ...historyEntry, completedAt: undefined }],
      "(single-player history at 0.completedAt:"],
    ["a single-player ladder that is an object", () => singlePlayerLadder(), { rows: [] }, "(single-player ladder:"],
    ["a friendship without its player", listFriends, [{ id: "fr_1", status: "accepted", direction: "mutual" }], "(friends at 0.user:"],
    ["a searched player without an id", () => searchUsers("bo"), [{ displayName: "Bo" }], "(player search at 0.id:"],
    ["a block whose player has no name", listBlockedPlayers, [{ id: "blk_1", createdAt: "t", user: { id: "usr_2" } }],
      "(blocked players at 0.user.displayName:"],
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

  it.each<[string, () => Promise<unknown>, unknown]>([
    ["a ranked session with a ticket", rankedSession, { ticket }],
    ["a ranked session with a match and its launch", rankedSession,
      { match: { ...rankedMatch, status: "launch_ready", matchId: "match_9" }, launch: { match: null, launchToken: { token: "t" } } }],
    ["no ranked session", rankedSession, null],
    ["a canceled ranked match", rankedSession, { match: { ...rankedMatch, status: "canceled", cancelReason: "Accept timed out." } }],
    ["a queue join that queued", () => joinRankedQueue("ranked_1v1_solo"), ticket],
    ["a queue join that found a match", () => joinRankedQueue("ranked_1v1_solo"), rankedMatch],
    ["a ranked ladder", () => rankedLadder("ranked_1v1_solo"),
      [{ ...rating, userId: "usr_1", displayName: "Ann", avatarUrl: "https://a/1.png", ladderElo: 1000, rank: 1 }]],
    ["a ranked player search", () => rankedPlayerSearch("bo", "ranked_1v1_solo"), [{ ...user, ...rating }]],
    ["faction statistics", () => rankedFactionStats("ranked_1v1_solo"),
      { queueId: "ranked_1v1_solo", matchesCount: 1, factions: [tally],
        matchups: [{ ...tally, opponentFactionId: "undead", opponentFactionName: "Undead" }] }],
    ["a completed match with its report", () => getMatch("match_1"), match],
    ["a reserved match", () => getMatch("match_1"),
      { id: "match_2", status: "reserved", serverEndpoint: "relay:443", createdAt: "2026-05-01T10:00:00.000Z", participants }],
    ["a match the service does not know", () => getMatch("match_1"), null],
    ["a single-player history", () => singlePlayerHistory(), [historyEntry]],
    ["a Hero Survival history entry", () => singlePlayerHistory(),
      [{ ...historyEntry, mode: "hero_survival", heroLevel: 7, heroKills: 40, heroBossesDefeated: 1 }]],
    ["a single-player ladder", () => singlePlayerLadder(), [ladderRow]],
    ["a friend list", listFriends, [{ id: "fr_1", status: "pending", direction: "incoming", user }]],
    ["a player search", () => searchUsers("bo"), [user]],
    ["blocked players", listBlockedPlayers, [{ id: "blk_1", createdAt: "2026-05-01T10:00:00.000Z", user }]],
  ])("%s from the service passes as it came", async (_case, call, body) => {
    answering(body);
    expect(await call()).toEqual(body);
  });
});
