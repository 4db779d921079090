// The Hero Survival view: create a survival room, join the shown room, pick a hero, get ready and
// start it. The room's launch works like any lobby's.

import { useState } from "react";
import type { FormEvent } from "react";
import { RefreshCw, Trophy } from "lucide-react";
import { messageOf } from "../../api/client";
import type { Lobby } from "../../api/types";
import { useFrame } from "../../app/frame";
import heroArt from "../../assets/hero.svg";
import {
  heroStarterLabel, heroStarters, heroSurvivalFormat, isLobbyFull, lobbyCapacity, lobbyFormatLabel, memberOf,
  privacyChoices, shownRoom,
} from "../../shared/lobbyRules";
import { StatusPill, TeamRoster } from "../../shared/TeamRoster";
import { useLobbyActions } from "../../play/useLobbyActions";
import { HeroSurvivalLeaderboard } from "./LeaderboardPanel";
import { LobbyInviteCode } from "../../shared/LobbyInviteCode";
import { PanelHeader } from "../../shared/PanelHeader";
import "../../shared/lobbies.css";
import "../../shared/pill.css";

const formats = [
  { id: "adventure", label: "Adventure" },
  { id: "duel", label: "Duel" },
  { id: "ffa", label: "FFA" },
  { id: "teams", label: "Teams" },
] as const;

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

/** The player's visible tier in the Hero Survival queue, or "Unranked". */
function survivalTier(ratings: unknown[] | undefined): string {
  const entry = ratings?.find(
    (r): r is { queueId: string; visibleTier?: unknown } =>
      typeof r === "object" && r !== null && (r as { queueId?: unknown }).queueId === "hero_survival_coop",
  );
  return typeof entry?.visibleTier === "string" && entry.visibleTier ? entry.visibleTier : "Unranked";
}

export function HeroSurvivalScreen() {
  const frame = useFrame();
  const actions = useLobbyActions("heroSurvival");
  const room = shownRoom(frame.lobbies, frame.userId);
  const [roomName, setRoomName] = useState("Hero Survival Adventure");
  const [format, setFormat] = useState("adventure");
  const [adventureHeroes, setAdventureHeroes] = useState(1);
  const [ffaHeroes, setFfaHeroes] = useState(3);
  const [teamSize, setTeamSize] = useState(2);
  const [privacy, setPrivacy] = useState("public");
  const [creating, setCreating] = useState(false);
  const [joining, setJoining] = useState(false);

  async function createRoom(event?: FormEvent) {
    event?.preventDefault();
    if (creating) return;
    setCreating(true);
    const shape = heroSurvivalFormat(format, adventureHeroes, ffaHeroes, teamSize);
    await actions.create(
      { name: roomName, size: shape.size, maxPlayers: shape.maxPlayers, privacy, mapId: "hero-survival",
        mode: "hero_survival", heroSurvivalMode: shape.heroSurvivalMode },
      `Created ${roomName}`,
      "Could not create Hero Survival lobby",
    );
    setCreating(false);
  }

  async function joinRoom(lobby: Lobby) {
    setJoining(true);
    await actions.join(lobby);
    setJoining(false);
  }

  const refresh = () =>
    actions.reload().catch((failure: unknown) => frame.setStatus(messageOf(failure, "Could not load lobbies")));

  return (
    <section className="screen">
      <div className="hero-banner" style={{ backgroundImage: `url("${heroArt}")` }}>
        <span className="eyebrow">Survival modes</span>
        <h2>Hero Survival</h2>
        <p>Adventure for solo or squads, Duel for two heroes, FFA for larger free-for-all rooms, and Teams for 2v2 or 3v3.</p>
        <div className="actions">
          <button type="button" className="primary" disabled={creating} onClick={() => void createRoom()}>
            {creating ? "Creating..." : "Quick Adventure"}
          </button>
          <button type="button" className="secondary" onClick={refresh}>
            <RefreshCw aria-hidden size={18} />
            Refresh
          </button>
        </div>
      </div>
      <div className="split">
        <article className="panel lobby-room" aria-label="Survival room">
          <PanelHeader className="room-head" eyebrow="Survival room" title={room ? room.name : "Create a survival room"}>
            <span className="pill" data-testid="survival-tier">{survivalTier(frame.profile?.ratings)}</span>
          </PanelHeader>
          <form className="room-form create-game compact" onSubmit={createRoom} aria-label="Create survival room">
            <label>
              Room name
              <input type="text" value={roomName} onChange={(e) => setRoomName(e.target.value)} />
            </label>
            <label>
              Format
              <select aria-label="Format" value={format} onChange={(e) => {
                const next = formats.find((f) => f.id === e.target.value) ?? formats[0];
                setFormat(next.id);
                setRoomName(`Hero Survival ${next.label}`);
              }}>
                {formats.map((f) => <option key={f.id} value={f.id}>{f.label}</option>)}
              </select>
            </label>
            {format === "adventure" && (
              <label>
                Heroes
                <select aria-label="Heroes" value={adventureHeroes} onChange={(e) => setAdventureHeroes(Number(e.target.value))}>
                  {range(1, 6).map((n) => <option key={n} value={n}>{n}</option>)}
                </select>
              </label>
            )}
            {format === "ffa" && (
              <label>
                Heroes
                <select aria-label="Heroes" value={ffaHeroes} onChange={(e) => setFfaHeroes(Number(e.target.value))}>
                  {range(3, 6).map((n) => <option key={n} value={n}>{n}</option>)}
                </select>
              </label>
            )}
            {format === "teams" && (
              <label>
                Team size
                <select aria-label="Team size" value={teamSize} onChange={(e) => setTeamSize(Number(e.target.value))}>
                  <option value={2}>2v2</option>
                  <option value={3}>3v3</option>
                </select>
              </label>
            )}
            <label>
              Privacy
              <select aria-label="Privacy" value={privacy} onChange={(e) => setPrivacy(e.target.value)}>
                {privacyChoices.map((c) => <option key={c.id} value={c.id}>{c.label}</option>)}
              </select>
            </label>
            <button type="submit" className="primary" disabled={creating}>
              <Trophy aria-hidden size={18} />
              Create Hero Survival
            </button>
          </form>
          {room ? (
            <Room room={room} actions={actions} joining={joining} onJoin={joinRoom} />
          ) : (
            <div className="empty-state">
              <Trophy aria-hidden size={36} />
              <h3>No Hero Survival lobby yet</h3>
              <p className="muted">Create an Adventure, Duel, FFA, or Teams survival room.</p>
            </div>
          )}
        </article>
        <HeroSurvivalLeaderboard />
      </div>
    </section>
  );
}

interface RoomProps {
  room: Lobby;
  actions: ReturnType<typeof useLobbyActions>;
  joining: boolean;
  onJoin(room: Lobby): void;
}

function Room({ room, actions, joining, onJoin }: RoomProps) {
  const frame = useFrame();
  const me = memberOf(room, frame.userId);
  const launching = actions.launching.has(room.id);
  let controls = null;
  if (!me && room.status === "forming" && !isLobbyFull(room)) {
    controls = (
      <button type="button" className="primary" disabled={joining} onClick={() => onJoin(room)}>Join Room</button>
    );
  } else if (me && room.status === "forming") {
    controls = (
      <div className="member-controls">
        {me.isHost && (
          <label>
            Host address
            <input type="text" value={frame.relayHost} onChange={(e) => frame.setRelayHost(e.target.value)} />
          </label>
        )}
        <label>
          Hero
          <select aria-label="Hero" value={me.heroTovekStarter ?? "wand"} onChange={(e) => {
            const starter = e.target.value;
            void actions.changeMember(room, { heroTovekStarter: starter }, `Selected ${heroStarterLabel(starter)}`,
              "Could not update hero starter");
          }}>
            {heroStarters.map((s) => <option key={s} value={s}>{heroStarterLabel(s)}</option>)}
          </select>
        </label>
        <label className="check">
          <input type="checkbox" checked={me.ready === true} onChange={(e) => {
            const ready = e.target.checked;
            void actions.changeMember(room, { ready }, ready ? "Ready for Hero Survival" : "Not ready",
              "Could not update ready state");
          }} />
          Ready
        </label>
        <button type="button" className="primary" disabled={!me.isHost || launching}
          onClick={() => void actions.startAndLaunch(room)}>
          {launching ? "Launching..." : me.isHost ? "Start Hero Survival" : "Waiting For Host"}
        </button>
      </div>
    );
  } else if (me && room.status === "launched") {
    controls = (
      <button type="button" className="primary" disabled={launching} onClick={() => void actions.relaunch(room)}>
        {launching ? "Launching..." : "Relaunch Hero Survival"}
      </button>
    );
  }
  return (
    <>
      <div className="room-title">
        <strong>{`${room.members.length}/${lobbyCapacity(room)} heroes · ${lobbyFormatLabel(room)}`}</strong>
        <StatusPill status={room.status} />
      </div>
      <TeamRoster lobby={room} factions={frame.factions} />
      {me?.isHost && <LobbyInviteCode lobby={room} onStatus={frame.setStatus} />}
      {controls}
    </>
  );
}
