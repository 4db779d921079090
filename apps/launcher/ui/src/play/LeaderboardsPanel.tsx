// Best single-player runs per mode. The Hero Survival view shows this panel fixed to its mode.

import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { ChevronDown, ChevronUp } from "lucide-react";
import { messageOf } from "../api/client";
import { queryKeys } from "../api/queries";
import { singlePlayerHistory, singlePlayerLadder } from "../api/routes";
import { RunDetails } from "./RunDetails";
import type { SinglePlayerLadderRow } from "../api/types";
import { ModeSelector } from "../shared/ModeSelector";
import type { SinglePlayerMode } from "../shared/singlePlayerContent";
import "../shared/runs.css";

type LadderRow = SinglePlayerLadderRow;

export interface LeaderboardsPanelProps {
  mode?: SinglePlayerMode;
  /** Hides the mode selector (the Hero Survival view). */
  locked?: boolean;
}

export function LeaderboardsPanel({ mode: startMode = "campaign", locked = false }: LeaderboardsPanelProps) {
  const [mode, setMode] = useState<SinglePlayerMode>(startMode);
  const [held, setExpanded] = useState("");
  // The ladder of the mode shown; an answer for a mode left behind stays under its own key.
  const ladder = useQuery({
    queryKey: queryKeys.ladder(mode),
    queryFn: () => singlePlayerLadder(mode, 10),
  });
  const rows = ladder.data ?? null;
  // An expanded row stays open only while the ladder still lists it.
  const expanded = rows?.some((r) => r.matchId === held) ? held : "";
  // The expanded row's report, read once: a finished run does not change. A failed read is tried
  // again when the row is expanded once more.
  const run = useQuery({
    queryKey: queryKeys.ladderRun(mode, expanded),
    enabled: expanded !== "",
    staleTime: Infinity,
    queryFn: async () => {
      const [entry] = await singlePlayerHistory({ mode, matchId: expanded, limit: 1 });
      if (!entry) throw new Error("Could not load that leaderboard run.");
      return entry;
    },
  });
  const error = ladder.error
    ? messageOf(ladder.error, "Could not load single-player leaderboard")
    : expanded && run.error ? messageOf(run.error, "Could not load leaderboard run") : "";

  const toggle = (row: LadderRow) => setExpanded(expanded === row.matchId ? "" : row.matchId ?? "");

  const hero = mode === "hero_survival";
  return (
    <article className="panel" data-testid="leaderboards-panel">
      <span className="eyebrow">{hero ? "Co-op survival Elo" : "Global best runs"}</span>
      <h2>{hero ? "Hero Survival Leaderboard" : "Single Player Leaderboards"}</h2>
      {locked ? null : <ModeSelector label="Leaderboard mode" value={mode} onChange={setMode} />}
      {error ? <p className="error-line" role="alert">{error}</p> : null}
      {rows === null ? (
        error ? null : <p className="muted">Loading leaderboards...</p>
      ) : rows.length === 0 ? (
        <div className="run-row" data-testid="leaderboard-empty">
          <span>-</span>
          <span>No runs reported yet</span>
          <span>-</span>
          <span>-</span>
        </div>
      ) : (
        <ul className="run-list">
          {rows.map((row) => {
            const open = expanded === row.matchId;
            return (
              <li key={row.matchId ?? row.userId}>
                <button type="button" className="run-row" aria-expanded={open} onClick={() => toggle(row)}>
                  <span>{`#${row.rank}`}</span>
                  <span>{row.displayName}</span>
                  <span>{hero ? `Lv ${row.heroLevel ?? row.bestRound ?? 0}` : `R${row.bestRound ?? 0}`}</span>
                  <span>{hero ? `${row.heroKills ?? 0} kills` : `${row.goldSpent ?? 0}g`}</span>
                  {open ? <ChevronUp aria-hidden size={16} /> : <ChevronDown aria-hidden size={16} />}
                </button>
                {open ? (
                  run.data ? (
                    <RunDetails entry={run.data} />
                  ) : (
                    <p className="muted">Loading run details...</p>
                  )
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
    </article>
  );
}
