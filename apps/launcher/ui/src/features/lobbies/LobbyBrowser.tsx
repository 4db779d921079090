// The lobby browser: every lobby the service lists, with the full create-game form.

import { Users } from "lucide-react";
import type { Lobby } from "../../api/types";
import { useFrame } from "../../app/frame";
import { CreateGameForm } from "./CreateGameForm";
import { JoinByCode } from "./JoinByCode";
import {
  browserFormatLabel, isHeroSurvivalLobby, isLobbyFull, lobbyCapacity, memberOf, sizeLock,
} from "../../shared/lobbyRules";
import { StatusPill } from "../../shared/TeamRoster";
import { useLobbyActions } from "../../play/useLobbyActions";
import "../../shared/lobbies.css";

export function LobbyBrowser() {
  const frame = useFrame();
  const actions = useLobbyActions("tovek");
  const duelLock = sizeLock(frame.profile, 1);

  function open(lobby: Lobby) {
    frame.setSelectedLobbyId(lobby.id);
    frame.setView(isHeroSurvivalLobby(lobby) ? "heroSurvival" : "tovek");
  }

  function action(lobby: Lobby) {
    if (memberOf(lobby, frame.userId)) {
      return (
        <button type="button" className="secondary" onClick={() => open(lobby)}
          aria-label={`Open ${lobby.name}`}>Open</button>
      );
    }
    if (lobby.status !== "forming" || isLobbyFull(lobby)) {
      return <button type="button" className="secondary" disabled aria-label={`${lobby.name} closed`}>Closed</button>;
    }
    return (
      <button type="button" className="primary" onClick={() => void actions.join(lobby, "tovek")}
        aria-label={`Join ${lobby.name}`}>Join</button>
    );
  }

  return (
    <section className="screen">
      <article className="panel">
        <div className="room-head">
          <h2>Lobby Browser</h2>
          <button type="button" className="primary" disabled={duelLock.locked}
            onClick={() => void actions.quickCreate("tovek")}>
            <Users aria-hidden size={18} />
            {duelLock.locked ? duelLock.reason : "Quick Create"}
          </button>
        </div>
        <CreateGameForm />
        <JoinByCode actions={actions} />
      </article>
      <article className="panel">
        <table className="lobby-table" aria-label="Lobbies">
          <thead>
            <tr>
              <th scope="col" className="lobby-name-column">Name</th>
              <th scope="col">Format</th>
              <th scope="col">Status</th>
              <th scope="col">Map</th>
              <th scope="col">Players</th>
              <th scope="col"><span className="visually-hidden">Action</span></th>
            </tr>
          </thead>
          <tbody>
            {frame.lobbies.map((lobby) => (
              <tr key={lobby.id} data-lobby-id={lobby.id}>
                <td className="lobby-name truncate" title={lobby.name}>{lobby.name}</td>
                <td>{browserFormatLabel(lobby)}</td>
                <td><StatusPill status={lobby.status} /></td>
                <td>{lobby.mapId}</td>
                <td>{`${lobby.members.length}/${lobbyCapacity(lobby)}`}</td>
                <td>{action(lobby)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </article>
    </section>
  );
}
