// The frame's shared state: everything several screens need, owned here and handed to screens
// through one context. Screens keep their own form fields and lists privately.

import { createContext, useCallback, useContext, useEffect, useMemo, useReducer, useRef, useState } from "react";
import type { ReactNode } from "react";
import { QueryClientProvider, useQuery, type QueryClient } from "@tanstack/react-query";
import { createQueryClient, forgetPlayerData, lobbyPollMs, queryKeys } from "../api/queries";
import type { GameFaction, Lobby, MatchRecord, Profile, PublicUser, ReleaseManifest } from "../api/types";
import { claimDailyReward, getProfile, listFactions, listLobbies } from "../api/routes";
import { endServiceSession, signOutLocally } from "../api/session";
import { fallbackFactions } from "../shared/factions";
import { readRelayHost, storeRelayHost } from "../shared/relayHost";
import { playSound } from "../shared/sounds";
import { readStored, removeStored, storageKeys } from "../shared/storage";
import { dailyRewardMessage } from "./dailyReward";
import { placeholderLobbies } from "./placeholderLobby";
import { sessionTransition, signedOutSession, type SessionState, type SessionTransition } from "./sessionState";
import type { ViewId } from "./views";
import { matchTransition, noMatch, type MatchTransition, type ProgressionDelta } from "../play/matchState";
import { createAutoLaunchStore, type AutoLaunchStore } from "../play/autoLaunchState";
import { initialUpdateState, updateTransition, type UpdatePrompt, type UpdateTransition } from "../play/updateState";
import { createKeyGuard, createSingleFlight, createTurn, type KeyGuard, type SingleFlight, type Turn } from "../play/guards";
import type { InstalledGame } from "../play/gamePreparation";

export const initialStatus = "Log in to create a game";
export const defaultLauncherVersion = "0.2.3";

export type { UpdatePrompt };

export interface Frame {
  view: ViewId;
  setView(view: ViewId): void;
  lobbies: Lobby[];
  setLobbies(lobbies: Lobby[]): void;
  status: string;
  /** Sets the status line; given a function, derives the new text from the one shown now. */
  setStatus(status: string | ((shown: string) => string)): void;
  displayName: string;
  userId: string;
  signedIn: boolean;
  /** The session as it is now, for flows that read it after an await or in an event. */
  currentSession(): SessionState;
  relayHost: string;
  setRelayHost(value: string): void;
  selectedLobbyId: string;
  setSelectedLobbyId(id: string): void;
  factions: GameFaction[];
  setFactions(factions: GameFaction[]): void;
  releaseManifest: ReleaseManifest | null;
  setReleaseManifest(manifest: ReleaseManifest): void;
  launcherLogPath: string;
  setLauncherLogPath(path: string): void;
  launcherVersion: string;
  setLauncherVersion(version: string): void;
  installedGameVersion: string | null;
  setInstalledGameVersion(version: string | null): void;
  updatePrompt: UpdatePrompt | null;
  updateInstalling: boolean;
  /** Moves the update state by one named transition (see play/updateState). */
  updateState(transition: UpdateTransition): void;
  gamePreparing: boolean;
  setGamePreparing(value: boolean): void;
  activeMatchId: string;
  setActiveMatchId(id: string): void;
  postGameMatch: MatchRecord | null;
  progressionDelta: ProgressionDelta | null;
  /** Moves the active match by one named transition (see play/matchState). */
  matchState(transition: MatchTransition): void;
  profile: Profile | null;
  setProfile(profile: Profile | null): void;
  singlePlayerLaunching: boolean;
  setSinglePlayerLaunching(value: boolean): void;
  /** Launches under way by guard key, held a while after each ends (see play/launch). */
  launchesInFlight: KeyGuard;
  /** The game preparation under way, whose outcome every launch meanwhile shares (see play/gamePreparation). */
  gamePreparation: SingleFlight<InstalledGame>;
  /** Taken while an update check runs; a check asked for meanwhile does nothing. */
  updateCheck: Turn;
  /** Taken while a single-player launch runs; a press meanwhile does nothing. */
  singlePlayerLaunch: Turn;
  /** The lobbies entered by themselves once their host started them (see play/autoLaunchState). */
  autoLaunches: AutoLaunchStore;
  claimDailyRewardOnSignIn(profile: Profile | null): Promise<void>;
  /** Signs in with a restored or fresh session; fails when the profile cannot be loaded. */
  finishSignIn(user: PublicUser): Promise<void>;
  enterSession(profile: Profile, user: Pick<PublicUser, "id" | "displayName">): void;
  leaveSession(status: string): void;
  logOut(): void;
  /**
   * Reads the player's profile and the faction list again (after a purchase, a checkout, or the
   * service's return). Answers that arrive after a change of player are dropped.
   */
  /** Reads the faction list again for the current player (dropped if the player changes). */
  reloadFactions(): void;
  refreshPlayerData(): Promise<{ profile: Profile | null; factions: GameFaction[] } | null>;
}

const FrameContext = createContext<Frame | null>(null);

export function useFrame(): Frame {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error("useFrame outside the frame");
  return frame;
}

export function FrameProvider({ children }: { children: ReactNode }) {
  const queryClient = useRef<QueryClient | null>(null);
  queryClient.current ??= createQueryClient();
  const frame = useFrameState(queryClient.current);
  return (
    <QueryClientProvider client={queryClient.current}>
      <FrameContext.Provider value={frame}>{children}</FrameContext.Provider>
    </QueryClientProvider>
  );
}

function useFrameState(queryClient: QueryClient): Frame {
  const [view, setView] = useState<ViewId>("home");
  const [lobbies, setLobbies] = useState<Lobby[]>(placeholderLobbies);
  const [status, setStatus] = useState(initialStatus);
  // The session moves by named transitions; the ref gives asynchronous flows the latest state.
  const [session, setSession] = useState<SessionState>(signedOutSession);
  const sessionRef = useRef<SessionState>(signedOutSession);
  const moveSession = useCallback((transition: SessionTransition) => {
    const next = sessionTransition(sessionRef.current, transition);
    if (next === sessionRef.current) return;
    sessionRef.current = next;
    setSession(next);
  }, []);
  const { displayName, userId, signedIn, profile } = session;
  const currentSession = useCallback(() => sessionRef.current, []);
  const [relayHost, setRelayHostState] = useState(readRelayHost);
  const [selectedLobbyId, setSelectedLobbyId] = useState("");
  const [factions, setFactions] = useState<GameFaction[]>(() => [...fallbackFactions]);
  const [releaseManifest, setReleaseManifest] = useState<ReleaseManifest | null>(null);
  const [launcherLogPath, setLauncherLogPath] = useState("");
  const [launcherVersion, setLauncherVersion] = useState(defaultLauncherVersion);
  const [installedGameVersion, setInstalledGameVersion] = useState<string | null>(null);
  const [updates, dispatchUpdate] = useReducer(updateTransition, initialUpdateState);
  const [gamePreparing, setGamePreparing] = useState(false);
  const [match, moveMatch] = useReducer(matchTransition, noMatch, (empty) => ({
    ...empty,
    activeMatchId: readStored(storageKeys.activeMatchId) ?? "",
  }));
  const { activeMatchId, postGameMatch, progressionDelta } = match;
  const setActiveMatchId = useCallback(
    (id: string) => moveMatch(id ? { type: "launched", matchId: id } : { type: "forgotten" }),
    [],
  );
  const [singlePlayerLaunching, setSinglePlayerLaunching] = useState(false);

  const [launchesInFlight] = useState(createKeyGuard);
  const [gamePreparation] = useState(() => createSingleFlight<InstalledGame>());
  const [updateCheck] = useState(createTurn);
  const [singlePlayerLaunch] = useState(createTurn);
  const [autoLaunches] = useState(createAutoLaunchStore);

  // A profile read again; one of another player than the signed-in one is dropped.
  const setProfile = useCallback(
    (next: Profile | null) => moveSession(next ? { type: "profileRead", profile: next } : { type: "signedOut" }),
    [moveSession],
  );

  // The player whose answers the frame holds ("" for nobody). Every change of player drops what
  // belonged to the previous one (faction access, lobbies seen as a member) and reads the faction
  // list again; answers for an earlier player that arrive later are dropped.
  const playerRef = useRef("");
  const playerGeneration = useRef(0);

  // The lobby poll: every poll interval while someone is signed in, the window's focus or not.
  // Its answers are the player's, so one for an earlier player is never shown; each answer is a
  // new list, equal or not (a launch that failed is tried again on the next one).
  const lobbyPoll = useQuery(
    {
      queryKey: queryKeys.lobbies(userId),
      enabled: signedIn,
      refetchInterval: lobbyPollMs,
      refetchIntervalInBackground: true,
      structuralSharing: false,
      queryFn: () => listLobbies(),
    },
    queryClient,
  );
  const polledLobbies = lobbyPoll.data;
  useEffect(() => {
    if (polledLobbies && playerRef.current) setLobbies(polledLobbies);
  }, [polledLobbies]);
  const loadFactionsFor = useCallback((generation: number) => {
    listFactions().then(
      (list) => {
        if (generation === playerGeneration.current) setFactions(list);
      },
      () => undefined, // the fallback list stays; a later refresh fills it
    );
  }, []);
  const changePlayer = useCallback(
    (nextId: string) => {
      if (playerRef.current === nextId) return;
      playerRef.current = nextId;
      const generation = ++playerGeneration.current;
      forgetPlayerData(queryClient);
      setFactions([...fallbackFactions]);
      setLobbies(placeholderLobbies);
      setSelectedLobbyId("");
      loadFactionsFor(generation);
    },
    [loadFactionsFor, queryClient],
  );

  const reloadFactions = useCallback(() => loadFactionsFor(playerGeneration.current), [loadFactionsFor]);

  const refreshPlayerData = useCallback(async () => {
    const generation = playerGeneration.current;
    const signedInNow = playerRef.current !== "";
    const [nextProfile, nextFactions] = await Promise.all([
      signedInNow ? getProfile() : Promise.resolve(null),
      listFactions(),
    ]);
    if (generation !== playerGeneration.current) return null;
    if (nextProfile) setProfile(nextProfile);
    setFactions(nextFactions);
    return { profile: nextProfile, factions: nextFactions };
  }, [setProfile]);

  const setRelayHost = useCallback((value: string) => {
    setRelayHostState(value);
    storeRelayHost(value);
  }, []);

  const claimDailyRewardOnSignIn = useCallback(
    async (given: Profile | null) => {
      try {
        const progression = await claimDailyReward();
        const message = dailyRewardMessage(given, sessionRef.current.profile, progression);
        moveSession({ type: "progressionChanged", progression });
        if (message) setStatus(message);
      } catch {
        // A claim that fails is silent.
      }
    },
    [moveSession],
  );

  const enterSession = useCallback(
    (next: Profile, user: Pick<PublicUser, "id" | "displayName">) => {
      changePlayer(user.id);
      moveSession({ type: "signedIn", profile: next, user });
      setStatus(`Signed in as ${user.displayName}`);
    },
    [moveSession, changePlayer],
  );

  const leaveSession = useCallback(
    (message: string) => {
      signOutLocally();
      changePlayer("");
      moveSession({ type: "signedOut" });
      setStatus(message);
    },
    [moveSession, changePlayer],
  );

  const finishSignIn = useCallback(
    async (user: PublicUser) => {
      const next = await getProfile();
      enterSession(next, user);
      await claimDailyRewardOnSignIn(next);
      playSound("success");
      try {
        setLobbies(await listLobbies());
      } catch {
        // Lobby polling fills the list later.
      }
    },
    [enterSession, claimDailyRewardOnSignIn],
  );

  const logOut = useCallback(() => {
    // The service forgets the session too; the local sign-out never waits for it.
    endServiceSession();
    leaveSession("Logged out");
    moveMatch({ type: "cleared" });
    removeStored(storageKeys.activeMatchId);
    removeStored(storageKeys.activeMatchStartedAt);
  }, [leaveSession]);

  return useMemo<Frame>(
    () => ({
      view, setView, lobbies, setLobbies, status, setStatus, displayName, userId, signedIn, currentSession,
      relayHost, setRelayHost, selectedLobbyId, setSelectedLobbyId, factions, setFactions,
      releaseManifest, setReleaseManifest, launcherLogPath, setLauncherLogPath, launcherVersion,
      setLauncherVersion, installedGameVersion, setInstalledGameVersion,
      updatePrompt: updates.prompt, updateInstalling: updates.installing, updateState: dispatchUpdate,
      gamePreparing, setGamePreparing,
      activeMatchId, setActiveMatchId, postGameMatch, progressionDelta, matchState: moveMatch, profile, setProfile, singlePlayerLaunching, setSinglePlayerLaunching,
      launchesInFlight, gamePreparation, updateCheck, singlePlayerLaunch, autoLaunches, claimDailyRewardOnSignIn, finishSignIn, enterSession, leaveSession, logOut,
      refreshPlayerData, reloadFactions,
    }),
    [
      view, lobbies, status, displayName, userId, signedIn, currentSession, relayHost, setRelayHost,
      selectedLobbyId, factions, releaseManifest, launcherLogPath, launcherVersion,
      installedGameVersion, updates, gamePreparing, activeMatchId,
      postGameMatch, progressionDelta, setActiveMatchId, profile, setProfile, singlePlayerLaunching,
      launchesInFlight, gamePreparation, updateCheck, singlePlayerLaunch, autoLaunches, claimDailyRewardOnSignIn, finishSignIn, enterSession, leaveSession, logOut,
      refreshPlayerData, reloadFactions,
    ],
  );
}
