import type { Lobby, LobbyMember } from "../api/types";
import type { GameFaction } from "../api/types";
import { factionIndexLabel } from "./factions";
import { heroStarterLabel, isHeroSurvivalLobby, rosterColumns } from "./lobbyRules";
import "./pill.css";

function memberLine(lobby: Lobby, member: LobbyMember, factions: readonly GameFaction[]): string {
  const pick = isHeroSurvivalLobby(lobby)
    ? heroStarterLabel(member.heroTovekStarter)
    : member.factionId
      ? factionIndexLabel(factions, member.factionId)
      : "No faction";
  return `${pick} · ${member.ready ? "Ready" : "Not ready"}`;
}

export function TeamRoster({ lobby, factions }: { lobby: Lobby; factions: readonly GameFaction[] }) {
  return (
    <div className="team-roster" data-testid="team-roster">
      {rosterColumns(lobby).map((column) => (
        <section key={column.team} aria-label={column.label}>
          <h4>{column.label}</h4>
          <ul>
            {column.members.map((member, i) => (
              <li key={`${member.userId}-${i}`}>
                <span className="truncate member-name" title={member.displayName}>{member.displayName}</span>
                <small>{memberLine(lobby, member, factions)}</small>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

export function StatusPill({ status }: { status: string }) {
  return <span className={`pill ${status}`} data-testid="lobby-status">{status}</span>;
}
