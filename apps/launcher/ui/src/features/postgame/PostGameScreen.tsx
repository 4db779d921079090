// The summary of the match the watch saw completed: score, rounds, players and what it earned.

import { ArrowLeft, RotateCcw, Trophy } from "lucide-react";
import { useFrame } from "../../app/frame";
import type { ViewId } from "../../app/views";
import type { MatchRecord } from "../../shared/matchReport";
import { factionIndexLabel, factionIndexOf } from "../../shared/factions";
import { launchSinglePlayer } from "../../play/singlePlayer";
import { campaigns } from "../../shared/singlePlayerContent";
import "../../shared/runs.css";
import {
  formatDuration, isLostSinglePlayerMatch, listOf, matchSides, numberOf, objectOf, summaryPlayers,
  winReasonText, winnerLabel, winningTeamNumber,
} from "../../shared/matchReport";

function backTarget(match: MatchRecord): [ViewId, string] {
  if (match.kind !== "singleplayer") return ["tovek", "Back To Tovek"];
  return match.singlePlayerMode === "hero_survival"
    ? ["heroSurvival", "Back To Hero Survival"]
    : ["singleplayer", "Back To Single Player"];
}

export function PostGameScreen() {
  const frame = useFrame();
  const match = frame.postGameMatch;
  if (!match) {
    return (
      <section className="screen">
        <article className="panel">
          <span className="eyebrow">Post game</span>
          <h2>No completed match loaded</h2>
          <button type="button" className="secondary" onClick={() => frame.setView("tovek")}>
            <ArrowLeft aria-hidden size={16} /> Back To Tovek
          </button>
        </article>
      </section>
    );
  }
  const report = objectOf(match.report);
  const score = objectOf(report?.finalScore);
  const players = summaryPlayers(match);
  const rounds = listOf(report?.rounds);
  const [backView, backLabel] = backTarget(match);
  const delta = frame.progressionDelta;
  const rewards = (list: string[] | undefined) => (list && list.length > 0 ? list.join(", ") : "None this match");

  const playAgain = () => {
    const { player, opponent } = matchSides(match, frame.userId);
    if (!player || !opponent) return;
    const tutorial = match.singlePlayerMode === "tutorial";
    frame.setView(tutorial ? "tutorial" : "singleplayer");
    const playerIndex = factionIndexOf(frame.factions, String(player.factionId ?? ""), 4);
    void launchSinglePlayer(
      frame,
      playerIndex,
      tutorial ? factionIndexOf(frame.factions, String(opponent.factionId ?? ""), 0) : campaigns[0].id,
      tutorial ? "tutorial" : "campaign",
    );
  };

  return (
    <section className="screen">
      <article className="panel" data-testid="postgame-summary">
        <span className="eyebrow">Match complete</span>
        <h2>
          <Trophy aria-hidden size={20} /> {`Team ${winningTeamNumber(match)} Wins`}
        </h2>
        <p className="muted">
          {`${String(match.mapId ?? "")} · ${String(match.kind ?? "")} · ${formatDuration(report?.durationSeconds)}`}
        </p>
        <p className="score-line" data-testid="score-line">
          <strong>{String(numberOf(score?.team0) ?? "-")}</strong>
          <span>Team 1</span>
          <span className="muted">Final</span>
          <span>Team 2</span>
          <strong>{String(numberOf(score?.team1) ?? "-")}</strong>
        </p>
        <div className="actions">
          {isLostSinglePlayerMatch(match, frame.userId) ? (
            <button type="button" className="primary" disabled={frame.singlePlayerLaunching} onClick={playAgain}>
              <RotateCcw aria-hidden size={16} /> {frame.singlePlayerLaunching ? "Launching..." : "Play Again"}
            </button>
          ) : null}
          <button type="button" className="secondary" onClick={() => frame.setView(backView)}>
            <ArrowLeft aria-hidden size={16} /> {backLabel}
          </button>
        </div>
      </article>
      <div className="grid">
        <article className="panel">
          <h2>Progression</h2>
          <dl className="fact-grid">
            <div>
              <dt>Crowns earned</dt>
              <dd>{delta ? `+${delta.currencyEarned ?? 0}` : "Checking..."}</dd>
            </div>
            <div>
              <dt>Wallet</dt>
              <dd>{delta ? `${delta.wallet ?? 0} crowns` : "-"}</dd>
            </div>
            <div>
              <dt>Quest rewards</dt>
              <dd>{rewards(delta?.quests)}</dd>
            </div>
            <div>
              <dt>Achievement rewards</dt>
              <dd>{rewards(delta?.achievements)}</dd>
            </div>
          </dl>
        </article>
        <article className="panel">
          <h2>Players</h2>
          <ul className="run-list">
            {players.map((p, i) => (
              <li className="round-card" key={`${p.userId}-${i}`}>
                <strong>{p.displayName}</strong> <span>{`Team ${p.team + 1}`}</span>{" "}
                <span className="muted">{factionIndexLabel(frame.factions, p.factionId)}</span>{" "}
                <span>{`${p.kills}/${p.deaths} K/D`}</span> <span>{`${Math.round(p.damageDealt)} dmg`}</span>
              </li>
            ))}
          </ul>
        </article>
      </div>
      <article className="panel">
        <h2>Rounds</h2>
        {rounds.length === 0 ? (
          <p className="muted">Round report unavailable</p>
        ) : (
          <ul className="run-list">
            {rounds.map((round, i) => {
              const after = objectOf(round.scoreAfterRound);
              return (
                <li className="round-card" key={i}>
                  <strong>{`Round ${String(round.round ?? i + 1)}`}</strong>{" "}
                  <span>{winnerLabel(round.winnerTeam)}</span>{" "}
                  <span className="muted">{winReasonText(round.winReason)}</span>{" "}
                  <span>{`${String(after?.team0 ?? 0)}-${String(after?.team1 ?? 0)}`}</span>
                </li>
              );
            })}
          </ul>
        )}
      </article>
    </section>
  );
}
