// Every member of a lobby enters the game on their own once the host has started it: the lobby
// poll sees the lobby become `launched` and this hook launches it, once per lobby and page.

import { useEffect, useRef } from "react";
import { messageOf } from "../../api/client";
import { lobbyLaunch } from "../../api/routes";
import { useFrame } from "../../app/frame";
import { requestAttention } from "../../play/attention";
import { launchFromDescriptor } from "../../play/launch";
import { newestLaunchedLobby } from "../../shared/lobbyRules";

export function useAutoLaunch(): void {
  const frame = useFrame();
  // The launch reads the frame as it is when the token comes; the rest needs only the frame's
  // setters and its store of lobbies entered, which never change.
  const frameRef = useRef(frame);
  frameRef.current = frame;
  const generation = useRef(0);
  const { releaseManifest, lobbies, userId, autoLaunches: launches, setSelectedLobbyId, setStatus } = frame;

  useEffect(() => {
    const current = ++generation.current;
    if (!releaseManifest || !userId) return;
    const lobby = newestLaunchedLobby(lobbies, userId);
    if (!lobby || launches.claimed(lobby.id)) return;

    launches.move({ type: "claimed", lobbyId: lobby.id });
    setSelectedLobbyId(lobby.id);
    setStatus(`Launching ${lobby.name}...`);
    requestAttention("Lobby started", `${lobby.name} has started. Tovek is launching.`);
    lobbyLaunch(lobby.id).then(
      (answer) => {
        if (current !== generation.current) {
          // A newer list arrived meanwhile: this answer is stale. Let the next list try again
          // rather than leave the lobby marked without ever launching it.
          launches.move({ type: "givenBack", lobbyId: lobby.id });
          return;
        }
        void launchFromDescriptor(frameRef.current, answer.launchToken);
      },
      (failure: unknown) => {
        launches.move({ type: "givenBack", lobbyId: lobby.id });
        if (current === generation.current) {
          setStatus(messageOf(failure, "Could not retrieve launch token"));
        }
      },
    );
  }, [releaseManifest, lobbies, userId, launches, setSelectedLobbyId, setStatus]);
}
