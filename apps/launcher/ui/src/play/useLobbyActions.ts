// What the online-play screens do with lobbies: create, join, member changes, start, relaunch.
// Each screen keeps its own guard of lobby launches in flight.

import { useCallback, useEffect, useRef, useState } from "react";
import { messageOf } from "../api/client";
import {
  createLobby, joinLobby, listLobbies, lobbyLaunch, startLobby, updateLobbyMember,
} from "../api/routes";
import type { CreateLobbyInput } from "../api/routes";
import type { Lobby } from "../api/types";
import { useFrame } from "../app/frame";
import { ensureGameReady } from "./gamePreparation";
import { descriptorFor, launchFromDescriptor, launchGuardHoldMs } from "./launch";
import { playSound } from "../shared/sounds";
import { defaultGameName } from "../shared/lobbyRules";

export type LobbyScreen = "tovek" | "heroSurvival";

const fallbacks = {
  tovek: {
    join: "Could not join lobby",
    start: "Could not launch match",
    relaunch: "Could not retrieve launch token",
  },
  heroSurvival: {
    join: "Could not join Hero Survival lobby",
    start: "Could not launch Hero Survival",
    relaunch: "Could not retrieve Hero Survival launch token",
  },
} as const;

export type MemberChange = { factionId: string } | { ready: boolean } | { heroTovekStarter: string };

export function useLobbyActions(screen: LobbyScreen) {
  const frame = useFrame();
  // The launches read the frame as it is after their awaits (relay, player, installed game); the
  // rest needs only the frame's setters, which never change.
  const frameRef = useRef(frame);
  frameRef.current = frame;
  const { setStatus, setLobbies, setSelectedLobbyId, setView } = frame;
  const marks = useRef(new Set<string>());
  const [launching, setLaunching] = useState<ReadonlySet<string>>(new Set());
  const timers = useRef<number[]>([]);

  useEffect(() => () => timers.current.forEach((t) => window.clearTimeout(t)), []);

  const fail = useCallback((failure: unknown, fallback: string) => {
    playSound("error");
    setStatus(messageOf(failure, fallback));
  }, [setStatus]);

  const reload = useCallback(async () => {
    setLobbies(await listLobbies());
  }, [setLobbies]);

  /** Creates a lobby, reloads the list and selects it; resolves to the lobby or null. */
  const create = useCallback(
    async (input: CreateLobbyInput, success: string, fallback: string): Promise<Lobby | null> => {
      try {
        const lobby = await createLobby(input);
        await reload();
        setSelectedLobbyId(lobby.id);
        setStatus(success);
        return lobby;
      } catch (failure) {
        fail(failure, fallback);
        return null;
      }
    },
    [fail, reload, setSelectedLobbyId, setStatus],
  );

  const quickCreate = useCallback(
    (thenView?: "tovek") =>
      create(
        { name: defaultGameName, size: 1, mapId: "forest-basin", privacy: "public" },
        "Created a public 1v1 lobby",
        "Could not create lobby",
      ).then((lobby) => {
        if (lobby && thenView) setView(thenView);
      }),
    [create, setView],
  );

  const join = useCallback(
    async (lobby: Lobby, thenView?: "tovek") => {
      try {
        const joined = await joinLobby(lobby.id);
        setSelectedLobbyId(joined.id);
        await reload();
        setStatus(`Joined ${joined.name}`);
        if (thenView) setView(thenView);
      } catch (failure) {
        fail(failure, fallbacks[screen].join);
      }
    },
    [fail, reload, screen, setSelectedLobbyId, setStatus, setView],
  );

  const changeMember = useCallback(
    async (lobby: Lobby, change: MemberChange, success: string, fallback: string) => {
      try {
        await updateLobbyMember(lobby.id, change);
        await reload();
        setStatus(success);
      } catch (failure) {
        fail(failure, fallback);
      }
    },
    [fail, reload, setStatus],
  );

  /** Runs one guarded launch attempt for the lobby; the mark stays 6 s after it ends. */
  const guarded = useCallback(async (lobbyId: string, attempt: () => Promise<void>) => {
    if (marks.current.has(lobbyId)) {
      setStatus("Launch already in progress for this lobby");
      return;
    }
    marks.current.add(lobbyId);
    setLaunching(new Set(marks.current));
    try {
      await attempt();
    } finally {
      timers.current.push(
        window.setTimeout(() => {
          marks.current.delete(lobbyId);
          setLaunching(new Set(marks.current));
        }, launchGuardHoldMs),
      );
    }
  }, [setStatus]);

  const startAndLaunch = useCallback(
    (lobby: Lobby) =>
      guarded(lobby.id, async () => {
        try {
          const f = frameRef.current;
          await ensureGameReady(f, "launch");
          const answer = await startLobby(lobby.id, frameRef.current.relayHost);
          await reload();
          const descriptor = descriptorFor(answer.launchTokens, frameRef.current.userId);
          if (!descriptor) throw new Error("No launch token for this user.");
          await launchFromDescriptor(frameRef.current, descriptor);
        } catch (failure) {
          fail(failure, fallbacks[screen].start);
        }
      }),
    [fail, guarded, reload, screen],
  );

  const relaunch = useCallback(
    (lobby: Lobby) =>
      guarded(lobby.id, async () => {
        try {
          const answer = await lobbyLaunch(lobby.id);
          await launchFromDescriptor(frameRef.current, answer.launchToken);
        } catch (failure) {
          fail(failure, fallbacks[screen].relaunch);
        }
      }),
    [fail, guarded, screen],
  );

  return { create, quickCreate, join, changeMember, startAndLaunch, relaunch, launching, reload };
}
