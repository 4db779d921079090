// The Multiplayer view: one lobby room (the selected lobby), its roster, the member's controls and
// the launch details.

import { Gamepad2, RefreshCw, Trophy, Users } from "lucide-react";
import { messageOf } from "../../api/client";
import type { Lobby } from "../../api/types";
import { useFrame } from "../../app/frame";
import heroArt from "../../assets/hero.svg";
import {
  defaultFactionId, factionIndexLabel, factionOptionLabel, isFactionOptionDisabled, isPickableFaction,
} from "../../shared/factions";
import {
  endpointLabel, isHeroSurvivalLobby, lobbyCapacity, lobbyFormatLabel, memberOf, roleLabel,
  selectedLobby, sizeLock, teamLabel,
} from "../../shared/lobbyRules";
import { StatusPill, TeamRoster } from "../../shared/TeamRoster";
import { LobbyInviteCode } from "../../shared/LobbyInviteCode";
import { PanelHeader } from "../../shared/PanelHeader";
import { useLobbyActions } from "../../play/useLobbyActions";
import "../../shared/lobbies.css";

export function MultiplayerScreen() {
  const frame = useFrame();
  const actions = useLobbyActions("tovek");
  const lobby = selectedLobby(frame.lobbies, frame.selectedLobbyId, frame.userId);
  const duelLock = sizeLock(frame.profile, 1);

  const refresh = () =>
    actions.reload().catch((failure: unknown) => frame.setStatus(messageOf(failure, "Could not load lobbies")));
  const quickCreate = (
    <button type="button" className="primary" disabled={duelLock.locked} onClick={() => void actions.quickCreate()}>
      <Users aria-hidden size={18} />
      {duelLock.locked ? duelLock.reason : "Quick Create"}
    </button>
  );

  return (
    <section className="screen">
      <div className="hero-banner" style={{ backgroundImage: `url("${heroArt}")` }}>
        <span className="eyebrow">Multiplayer</span>
        <h2>Host a duel in seconds.</h2>
        <p>Create a public 1v1 lobby on Forest Basin, invite friends, or refresh to pick up newly opened rooms.</p>
        <div className="actions">
          {quickCreate}
          <button type="button" className="secondary" onClick={refresh}>
            <RefreshCw aria-hidden size={18} />
            Refresh
          </button>
        </div>
      </div>
      <div className="split">
        <article className="panel lobby-room" aria-label="Lobby room">
          <PanelHeader className="room-head" textClassName="room-name" eyebrow="Lobby room"
            title={lobby ? lobby.name : "No lobby selected"} headingClassName="truncate" headingTitle={lobby?.name}
            refresh={{ label: "Refresh", iconSize: 18, onClick: refresh }} />
          {lobby ? (
            <LobbyRoom lobby={lobby} actions={actions} />
          ) : (
            <div className="empty-state">
              <Gamepad2 aria-hidden size={36} />
              <h3>No active lobby selected</h3>
              <p className="muted">
                Quick Create opens a public 1v1 lobby immediately. You can also browse custom rooms and join one
                that is still forming.
              </p>
              <div className="actions">
                {quickCreate}
                <button type="button" className="secondary" onClick={() => frame.setView("lobbies")}>
                  Browse Lobbies
                </button>
              </div>
            </div>
          )}
        </article>
        <LaunchDetails lobby={lobby} />
      </div>
    </section>
  );
}

function LobbyRoom({ lobby, actions }: { lobby: Lobby; actions: ReturnType<typeof useLobbyActions> }) {
  const frame = useFrame();
  const me = memberOf(lobby, frame.userId);
  const launching = actions.launching.has(lobby.id);
  const pickable = frame.factions.filter(isPickableFaction);
  const title = isHeroSurvivalLobby(lobby) ? lobbyFormatLabel(lobby) : `${lobby.size}v${lobby.size} · ${lobby.mapId}`;

  let controls = null;
  if (!me && lobby.status === "forming") {
    controls = (
      <button type="button" className="primary" onClick={() => void actions.join(lobby)}>Join Lobby</button>
    );
  } else if (me && lobby.status === "forming") {
    const factionId = me.factionId ?? defaultFactionId;
    const canStart = me.isHost === true && lobby.members.length === lobbyCapacity(lobby);
    controls = (
      <div className="member-controls">
        {me.isHost && (
          <label>
            Host address
            <input type="text" value={frame.relayHost} onChange={(e) => frame.setRelayHost(e.target.value)} />
          </label>
        )}
        <label>
          Faction
          <select aria-label="Faction"
            value={factionId}
            onChange={(e) => {
              const id = e.target.value;
              void actions.changeMember(lobby, { factionId: id }, `Selected ${factionIndexLabel(frame.factions, id)}`,
                "Could not update faction");
            }}
          >
            {pickable.map((faction) => (
              <option key={faction.id} value={faction.id} disabled={isFactionOptionDisabled(faction)}>
                {`${faction.index} - ${factionOptionLabel(faction)}`}
              </option>
            ))}
          </select>
        </label>
        <label className="check">
          <input
            type="checkbox"
            checked={me.ready === true}
            onChange={(e) => {
              const ready = e.target.checked;
              void actions.changeMember(lobby, { ready }, ready ? "Ready" : "Not ready", "Could not update ready state");
            }}
          />
          Ready
        </label>
        <button type="button" className="primary" disabled={!canStart || launching}
          onClick={() => void actions.startAndLaunch(lobby)}>
          {launching ? "Launching..." : me.isHost ? "Start And Launch Host" : "Waiting For Host"}
        </button>
      </div>
    );
  } else if (me && lobby.status === "launched") {
    controls = (
      <button type="button" className="primary" disabled={launching} onClick={() => void actions.relaunch(lobby)}>
        {launching ? "Launching..." : "Relaunch Game"}
      </button>
    );
  } else if (me && lobby.status === "completed") {
    controls = (
      <button type="button" className="secondary" disabled>
        <Trophy aria-hidden size={18} />
        Match Complete
      </button>
    );
  }

  return (
    <>
      <div className="room-title">
        <strong>{title}</strong>
        <StatusPill status={lobby.status} />
      </div>
      <TeamRoster lobby={lobby} factions={frame.factions} />
      {me?.isHost && <LobbyInviteCode lobby={lobby} onStatus={frame.setStatus} />}
      {controls}
    </>
  );
}

function LaunchDetails({ lobby }: { lobby: Lobby | null }) {
  const frame = useFrame();
  const me = lobby ? memberOf(lobby, frame.userId) : undefined;
  return (
    <article className="panel" aria-label="Launch details">
      <h2>Launch Details</h2>
      <dl className="details">
        <dt>Your role</dt>
        <dd data-testid="launch-role">{roleLabel(me)}</dd>
        <dt>Your team</dt>
        <dd>{lobby && me ? teamLabel(lobby, me.team) : "-"}</dd>
        <dt>Faction</dt>
        <dd>{me?.factionId ? factionIndexLabel(frame.factions, me.factionId) : "-"}</dd>
        <dt>Endpoint</dt>
        <dd data-testid="endpoint">{endpointLabel(frame.relayHost)}</dd>
      </dl>
    </article>
  );
}
