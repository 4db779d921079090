// Records the interface reads from the service. Each names the members the interface relies on;
// the schemas in schemas.ts check them where the answers come in and let every other member pass
// through untouched, so a record written back (a profile held and shown again) loses nothing.
// Members the interface reads without relying on their shape are typed `unknown` and read with a
// check.

export interface PublicUser {
  id: string;
  displayName: string;
  authProviders?: string[];
  status?: string;
  avatarUrl?: string | null;
  createdAt?: string | null;
}

export interface SessionAnswer {
  token: string;
  user: PublicUser;
}

export interface RegisterAnswer {
  verificationId: string;
  expiresAt: string;
}

export interface SteamStartAnswer {
  attemptId: string;
  authUrl: string;
}

export interface SteamPollAnswer {
  status: string;
  token?: string;
  user?: PublicUser;
}

export interface FactionAccess {
  accessible?: boolean;
  owned?: boolean;
  freeRotation?: boolean;
  includedInBaseGame?: boolean;
  purchasable?: boolean;
  softPrice?: number;
  cashPriceUsdCents?: number;
}

export interface GameFaction {
  id: string;
  index: number;
  name: string;
  description: string;
  status: string;
  launchable: boolean;
  access?: FactionAccess;
}

export interface Wallet {
  softCurrency: number;
}

export interface DailyReward {
  streak?: number;
  bestStreak?: number;
  canClaim?: boolean;
  nextRewardCurrency?: number;
  rewardCurrency?: number;
}

/** What a player has unlocked: the lobby sizes and each ranked queue. */
export interface Unlock {
  unlocked?: boolean;
  progress?: number;
  target?: number;
  reason?: string;
}

export interface Progression {
  wallet?: Wallet;
  dailyReward?: DailyReward;
  /** The quests and achievements; each item is read with a check. */
  quests?: unknown[];
  achievements?: unknown[];
  unlocks?: { quickplay1v1?: Unlock; quickplayTeam?: Unlock; ranked?: Record<string, Unlock> };
  rankedEligible?: boolean;
  rankedRequiredFactionAccess?: number;
  accessibleFactionCount?: number;
}

export interface Onboarding {
  tutorialRecommended?: boolean;
  tutorialDismissed?: boolean;
  tutorialCompleted?: boolean;
}

export interface Profile {
  id: string;
  displayName: string;
  email?: string | null;
  emailVerified?: boolean;
  /** When a password was set; absent for an account signed in only through Steam. */
  passwordSetAt?: string | null;
  authProviders?: string[];
  status?: string;
  onboarding?: Onboarding;
  progression?: Progression;
  /** One rating per ranked queue; each is read with a check. */
  ratings?: unknown[];
}

export interface LobbyMember {
  userId: string;
  displayName: string;
  team?: number | null;
  slot?: number | null;
  factionId?: string | null;
  heroTovekStarter?: string | null;
  ready?: boolean;
  isHost?: boolean;
}

export interface Lobby {
  id: string;
  name: string;
  size: number;
  privacy: string;
  mapId: string;
  status: string;
  mode: string;
  createdAt: string;
  hostUserId?: string;
  inviteCode?: string;
  heroSurvivalMode?: string;
  maxPlayers?: number;
  members: LobbyMember[];
}

export interface ReleaseManifest {
  launcherVersion?: string;
  gameVersion?: string;
  /** The release's files; the download address is read from them with a check. */
  artifacts?: unknown[];
}

/** The per-participant launch record of lobby, ranked and single-player launches. */
export interface LaunchDescriptor {
  userId?: string;
  matchId?: string | null;
  token?: string;
  role?: string;
  serverEndpoint?: string;
  team?: number | string | null;
  factionId?: string | null;
  matchFactions?: string;
  matchTeams?: string;
  heroTovekStarter?: string | null;
  matchHeroTovekStarters?: string | null;
  displayName?: string;
  mapId?: string | null;
  singlePlayerMode?: string | null;
}

// --- Ranked ------------------------------------------------------------------------------------

/** A queue ticket: the player (or party) is searching. */
export interface RankedTicket {
  id: string;
  queueId: string;
  status: string;
  queuedAt?: string;
  averageElo?: number;
}

/** A match found by a queue, walked through accept, faction select and launch. */
export interface RankedMatch {
  id: string;
  queueId: string;
  status: string;
  teamA: string[];
  teamB: string[];
  acceptedUserIds?: string[];
  acceptExpiresAt?: string;
  factionSelections?: Record<string, string>;
  factionSelectExpiresAt?: string;
  matchId?: string;
  cancelReason?: string;
}

/** The player's queue state; the service answers null when there is none. */
export interface RankedSession {
  ticket?: RankedTicket;
  match?: RankedMatch;
}

interface QueueRating {
  queueId: string;
  visibleTier: string;
  elo: number;
  adjustedElo: number;
  wins: number;
  losses: number;
}

export interface RankedLadderRow extends QueueRating {
  userId: string;
  displayName: string;
  rank: number;
  /** The rating the ladder is ordered by (Elo, or the adjusted Elo of the team queues). */
  ladderElo: number;
}

/** A player found by the ranked player search, with the queue's rating. */
export interface RankedPlayer extends QueueRating {
  id: string;
  displayName: string;
}

export interface FactionTally {
  factionId: string;
  factionName: string;
  games: number;
  wins: number;
  losses: number;
  winRate: number;
}

export interface RankedFactionStats {
  queueId: string;
  matchesCount: number;
  factions: FactionTally[];
  matchups: (FactionTally & { opponentFactionId: string; opponentFactionName: string })[];
}

// --- Matches and history ---------------------------------------------------------------------

export interface MatchParticipant {
  userId: string;
  team?: number | null;
  factionId?: string | null;
}

/**
 * A match as the service holds it. The game's report rides along as the game sent it (report,
 * rounds, purchases, events) and is read by the report rules (shared/matchReport) with checks.
 */
export interface MatchRecord {
  id: string;
  status: string;
  kind?: string;
  singlePlayerMode?: string | null;
  winnerTeam?: number | null;
  mapId?: string | null;
  participants?: MatchParticipant[];
  /** The game's report of the match, read with checks. */
  report?: unknown;
}

/** One run of the single-player history; what the game reported is read with checks. */
export interface SinglePlayerHistoryEntry {
  id?: string | null;
  mode: string;
  mapId?: string | null;
  completedAt: string;
  won?: boolean;
  playerUserId?: string;
  playerDisplayName?: string | null;
  playerFactionId?: string | null;
  enemyFactionId?: string | null;
  furthestRound?: number;
  goldSpent?: number;
  finalGold?: number;
  heroLevel?: number;
  heroKills?: number;
  heroBossesDefeated?: number;
  durationSeconds?: unknown;
  finalScore?: unknown;
  purchases?: unknown;
  rounds?: unknown;
  events?: unknown;
}

/** A player's best run of a single-player mode. */
export interface SinglePlayerLadderRow {
  userId: string;
  displayName?: string | null;
  mode: string;
  rank: number;
  bestRound: number;
  attempts: number;
  wins: number;
  goldSpent?: number;
  heroLevel?: number;
  heroKills?: number;
  matchId?: string | null;
}

// --- Chat ------------------------------------------------------------------------------------

export interface ChatThread {
  id: string;
  type: "global" | "lobby" | "dm" | string;
  title: string;
  memberIds?: string[];
  lobbyId?: string | null;
  lastMessage?: { id?: string; senderDisplayName: string; body: string } | null;
}

export interface ChatMessage {
  id: string;
  senderId: string;
  senderDisplayName: string;
  body: string;
  createdAt: string;
}

// --- Friends and blocks ----------------------------------------------------------------------

export interface Friendship {
  id: string;
  status: "pending" | "accepted" | string;
  direction?: "incoming" | "outgoing" | "mutual" | string;
  user: PublicUser;
}

export interface BlockedPlayer {
  id: string;
  createdAt: string;
  user: PublicUser;
}
