// Joining a lobby by its invite code (its id), which is all a private lobby asks; the host's side
// is shared/LobbyInviteCode.

import { useState } from "react";
import type { FormEvent } from "react";
import { apiRequest, messageOf } from "../../api/client";
import type { Lobby } from "../../api/types";
import { useFrame } from "../../app/frame";
import { isHeroSurvivalLobby } from "../../shared/lobbyRules";
import type { useLobbyActions } from "../../play/useLobbyActions";
import "../../shared/lobbyInvite.css";

export function JoinByCode({ actions }: { actions: ReturnType<typeof useLobbyActions> }) {
  const frame = useFrame();
  const [code, setCode] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const id = code.trim();
    if (!id) return;
    apiRequest<Lobby>(`/lobbies/${encodeURIComponent(id)}`)
      // A Hero Survival room is opened from its own screen; the status line says it was joined.
      .then((lobby) => actions.join(lobby, isHeroSurvivalLobby(lobby) ? undefined : "tovek"))
      .catch((failure: unknown) => frame.setStatus(messageOf(failure, "Could not find that lobby")));
  };
  return (
    <form className="invite-code" onSubmit={submit} aria-label="Join with invite code">
      <label>
        Invite code
        <input type="text" value={code} autoComplete="off" placeholder="lobby_..." onChange={(e) => setCode(e.target.value)} />
      </label>
      <button type="submit" className="secondary">Join With Code</button>
    </form>
  );
}
