// Records the interface reads from the service. Only the members the interface relies on are
// typed; everything else passes through untouched.

export interface PublicUser {
  id: string;
  displayName: string;
  authProviders?: string[];
  status?: string;
  [key: string]: unknown;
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
  [key: string]: unknown;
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
  [key: string]: unknown;
}

export interface Progression {
  wallet?: Wallet;
  dailyReward?: { streak?: number; [key: string]: unknown };
  [key: string]: unknown;
}

export interface Onboarding {
  tutorialRecommended?: boolean;
  tutorialDismissed?: boolean;
  tutorialCompleted?: boolean;
  [key: string]: unknown;
}

export interface Profile {
  id: string;
  displayName: string;
  onboarding?: Onboarding;
  progression?: Progression;
  ratings?: unknown[];
  [key: string]: unknown;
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
  [key: string]: unknown;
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
  heroSurvivalMode?: string;
  maxPlayers?: number;
  members: LobbyMember[];
  [key: string]: unknown;
}

export interface ReleaseArtifactChunk {
  [key: string]: unknown;
}

export interface ReleaseArtifact {
  [key: string]: unknown;
}

export interface ReleaseManifest {
  launcherVersion?: string;
  gameVersion?: string;
  [key: string]: unknown;
}

/** The per-participant launch record of lobby, ranked and single-player launches. */
export type LaunchDescriptor = Record<string, unknown>;
