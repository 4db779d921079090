// The shapes of the service's answers, checked where they enter the interface. A schema names
// what the screens rely on and lets every other member pass through untouched; an answer that
// does not fit fails its request with a clear message instead of breaking a screen later.

import { z } from "zod";
import type {
  BlockedPlayer, ChatMessage, ChatThread, Friendship, GameFaction, Lobby, MatchRecord, Profile, RankedFactionStats, RankedLadderRow,
  RankedMatch, RankedPlayer, RankedSession, RankedTicket, RegisterAnswer, SessionAnswer, SinglePlayerHistoryEntry,
  SinglePlayerLadderRow,
} from "./types";

const text = z.string();
const count = z.number().finite();
/** A member the service sends as null when it has no value, or leaves out. */
const maybe = <S extends z.ZodType>(schema: S) => schema.nullable().optional();

export const publicUserSchema = z.looseObject({ id: text, displayName: text });

export const profileSchema = z.looseObject({
  id: text,
  displayName: text,
  onboarding: z.looseObject({}).optional(),
  progression: z
    .looseObject({ wallet: z.looseObject({ softCurrency: count }).optional() })
    .optional(),
});

export const factionSchema = z.looseObject({
  id: text,
  index: count,
  name: text,
  description: text,
  status: text,
  launchable: z.boolean(),
  access: z.looseObject({}).optional(),
});

export const lobbySchema = z.looseObject({
  id: text,
  name: text,
  size: count,
  status: text,
  mapId: text,
  members: z.array(z.looseObject({ userId: text, displayName: text })),
});

export const chatThreadSchema = z.looseObject({
  id: text,
  type: text,
  title: text,
  lastMessage: z.looseObject({ senderDisplayName: text, body: text }).nullable().optional(),
});

export const chatMessageSchema = z.looseObject({
  id: text,
  senderId: text,
  senderDisplayName: text,
  body: text,
  createdAt: text,
});

export const crownPackSchema = z.looseObject({ id: text, label: text, priceUsdCents: count });
export const checkoutSchema = z.looseObject({ url: text });
export const sessionAnswerSchema = z.looseObject({ token: text, user: publicUserSchema });
export const registerAnswerSchema = z.looseObject({ verificationId: text, expiresAt: text });

// Ranked: the queue state, ladders, player search and faction statistics.
export const rankedTicketSchema = z.looseObject({
  id: text,
  queueId: text,
  status: text,
  queuedAt: text.optional(),
  averageElo: count.optional(),
});

export const rankedMatchSchema = z.looseObject({
  id: text,
  queueId: text,
  status: text,
  teamA: z.array(text),
  teamB: z.array(text),
  acceptedUserIds: z.array(text).optional(),
  acceptExpiresAt: text.optional(),
  factionSelections: z.record(z.string(), text).optional(),
  factionSelectExpiresAt: text.optional(),
  matchId: text.optional(),
  cancelReason: text.optional(),
});

/** The queue state: a found match (with its launch once reserved), a ticket, or nothing (null). */
export const rankedSessionSchema = z
  .looseObject({ ticket: rankedTicketSchema.optional(), match: rankedMatchSchema.optional() })
  .nullable();

/** A queue join answers the ticket, or the match when the join completed one. */
export const rankedJoinSchema = z.union([rankedMatchSchema, rankedTicketSchema]);

const ratingMembers = {
  queueId: text,
  visibleTier: text,
  elo: count,
  adjustedElo: count,
  wins: count,
  losses: count,
};

export const rankedLadderRowSchema = z.looseObject({
  userId: text,
  displayName: text,
  rank: count,
  ladderElo: count,
  ...ratingMembers,
});

export const rankedPlayerSchema = z.looseObject({ id: text, displayName: text, ...ratingMembers });

const factionTally = { factionId: text, factionName: text, games: count, wins: count, losses: count, winRate: count };
export const rankedFactionStatsSchema = z.looseObject({
  queueId: text,
  matchesCount: count,
  factions: z.array(z.looseObject(factionTally)),
  matchups: z.array(z.looseObject({ ...factionTally, opponentFactionId: text, opponentFactionName: text })),
});

// Matches and the single-player history. A match carries the game's report as it was sent; the
// report's rules read it member by member, so only what names the match is checked here.
const participantSchema = z.looseObject({ userId: text, team: maybe(count), factionId: maybe(text) });

export const matchSchema = z.looseObject({
  id: text,
  status: text,
  kind: text.optional(),
  singlePlayerMode: maybe(text),
  winnerTeam: maybe(count),
  mapId: maybe(text),
  participants: z.array(participantSchema).optional(),
});

/** A match the service does not know answers null. */
export const matchAnswerSchema = matchSchema.nullable();

const figure = count.optional();
export const singlePlayerHistoryEntrySchema = z.looseObject({
  id: maybe(text),
  mode: text,
  mapId: maybe(text),
  completedAt: text,
  won: z.boolean().optional(),
  playerUserId: text.optional(),
  playerDisplayName: maybe(text),
  playerFactionId: maybe(text),
  enemyFactionId: maybe(text),
  furthestRound: figure,
  goldSpent: figure,
  finalGold: figure,
  heroLevel: figure,
  heroKills: figure,
  heroBossesDefeated: figure,
});

export const singlePlayerLadderRowSchema = z.looseObject({
  userId: text,
  displayName: maybe(text),
  mode: text,
  rank: count,
  bestRound: count,
  attempts: count,
  wins: count,
  goldSpent: figure,
  heroLevel: figure,
  heroKills: figure,
  matchId: maybe(text),
});

// Friends and blocks.
export const friendshipSchema = z.looseObject({
  id: text,
  status: text,
  direction: text.optional(),
  user: publicUserSchema,
});

export const blockedPlayerSchema = z.looseObject({ id: text, createdAt: text, user: publicUserSchema });

/** An answer of the service that does not have the shape the interface needs. */
export class MalformedAnswerError extends Error {
  constructor(what: string) {
    super(`The Tovek service sent an unreadable answer (${what}).`);
    this.name = "MalformedAnswerError";
  }
}

/** Checks `answer` against `schema`; the answer itself (with every member) when it fits. */
export function checked<T>(schema: z.ZodType, what: string, answer: unknown): T {
  const result = schema.safeParse(answer);
  if (!result.success) {
    const issue = result.error.issues[0];
    const at = issue?.path.length ? ` at ${issue.path.join(".")}` : "";
    throw new MalformedAnswerError(`${what}${at}: ${issue?.message ?? "unexpected shape"}`);
  }
  return result.data as T;
}

// What a schema admits is a record of the type the interface declares (checked when compiling).
type Fits<S extends z.ZodType, T> = z.infer<S> extends T ? true : false;
export const schemasFitTheirTypes: [
  Fits<typeof profileSchema, Profile>,
  Fits<typeof factionSchema, GameFaction>,
  Fits<typeof lobbySchema, Pick<Lobby, "id" | "name" | "size" | "status" | "mapId">>,
  Fits<typeof sessionAnswerSchema, SessionAnswer>,
  Fits<typeof registerAnswerSchema, RegisterAnswer>,
  Fits<typeof rankedTicketSchema, RankedTicket>,
  Fits<typeof rankedMatchSchema, RankedMatch>,
  Fits<typeof rankedSessionSchema, RankedSession | null>,
  Fits<typeof rankedLadderRowSchema, RankedLadderRow>,
  Fits<typeof rankedPlayerSchema, RankedPlayer>,
  Fits<typeof rankedFactionStatsSchema, RankedFactionStats>,
  Fits<typeof matchSchema, MatchRecord>,
  Fits<typeof singlePlayerHistoryEntrySchema, SinglePlayerHistoryEntry>,
  Fits<typeof singlePlayerLadderRowSchema, SinglePlayerLadderRow>,
  Fits<typeof friendshipSchema, Friendship>,
  Fits<typeof blockedPlayerSchema, BlockedPlayer>,
  Fits<typeof chatThreadSchema, ChatThread>,
  Fits<typeof chatMessageSchema, ChatMessage>,
] = [true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true, true];
