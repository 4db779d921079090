// Invitations to lobbies that are not listed to everyone: the host copies the lobby's invite code
// (its id, which is all a private lobby needs for joining), and anyone joins by typing it.

import { useState } from "react";
import type { FormEvent } from "react";
import { Copy } from "lucide-react";
import { apiRequest, messageOf } from "../../api/client";
import type { Lobby } from "../../api/types";
import { useFrame } from "../../app/frame";
import type { useLobbyActions } from "./useLobbyActions";

export function InviteCode({ lobby }: { lobby: Lobby }) {
  const frame = useFrame();
  if (lobby.privacy === "public" || lobby.status !== "forming") return null;
  const copy = () => {
    navigator.clipboard
      .writeText(lobby.id)
      .then(() => frame.setStatus("Invite code copied"))
      .catch(() => frame.setStatus("Could not copy the invite code"));
  };
  return (
    <div className="invite-code">
      <label>
        Invite code
        <input type="text" readOnly value={lobby.id} onFocus={(e) => e.currentTarget.select()} />
      </label>
      <button type="button" className="secondary" onClick={copy}>
        <Copy aria-hidden size={16} /> Copy Invite Code
      </button>
      <p className="muted">
        {lobby.privacy === "private"
          ? "This lobby is private: only players with this code can find and join it."
          : "Your friends see this lobby; others need to be your friends to join."}
      </p>
    </div>
  );
}

export function JoinByCode({ actions }: { actions: ReturnType<typeof useLobbyActions> }) {
  const frame = useFrame();
  const [code, setCode] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const id = code.trim();
    if (!id) return;
    apiRequest<Lobby>(`/lobbies/${encodeURIComponent(id)}`)
      .then((lobby) => actions.join(lobby, "tovek"))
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
