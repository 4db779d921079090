// The invite code of a lobby that is not listed to everyone, shown to its host with a copy
// button: the lobby's id, which is all a private lobby asks of a player joining it.

import { Copy } from "lucide-react";
import type { Lobby } from "../api/types";
import "./lobbyInvite.css";

export function LobbyInviteCode({ lobby, onStatus }: { lobby: Lobby; onStatus(text: string): void }) {
  if (lobby.privacy === "public" || lobby.status !== "forming") return null;
  const copy = () => {
    navigator.clipboard
      .writeText(lobby.id)
      .then(() => onStatus("Invite code copied"))
      .catch(() => onStatus("Could not copy the invite code"));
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
