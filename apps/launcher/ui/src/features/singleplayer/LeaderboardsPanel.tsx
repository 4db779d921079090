// Best single-player runs per mode. The Hero Survival view shows this panel fixed to its mode.

import { useEffect, useRef, useState } from "react";
import { ChevronDown, ChevronUp } from "lucide-react";
import { messageOf } from "../../api/client";
import { singlePlayerHistory, singlePlayerLadder } from "../../api/routes";
import { RunDetails } from "../history/RunDetails";
import type { HistoryEntry } from "../history/runReport";
import { ModeSelector } from "./ModeSelector";
import type { SinglePlayerMode } from "./content";
import "./singleplayer.css";

interface LadderRow {
  matchId: string;
  rank: number;
  displayName: string;
  bestRound?: number;
  goldSpent?: number;
  heroLevel?: number;
  heroKills?: number;
}

export interface LeaderboardsPanelProps {
  mode?: SinglePlayerMode;
  /** Hides the mode selector (the Hero Survival view). */
  locked?: boolean;
}

export function LeaderboardsPanel({ mode: startMode = "campaign", locked = false }: LeaderboardsPanelProps) {
  const [mode, setMode] = useState<SinglePlayerMode>(startMode);
  const [rows, setRows] = useState<LadderRow[] | null>(null);
  const [error, setError] = useState("");
  const [expanded, setExpanded] = useState("");
  const [runs, setRuns] = useState<Record<string, HistoryEntry>>({});
  const modeRef = useRef(mode);
  modeRef.current = mode;
  const requested = useRef(new Set<string>());

  useEffect(() => {
    let current = true;
    setRows(null);
    setError("");
    singlePlayerLadder(mode, 10)
      .then((answer) => {
        if (!current) return;
        const list = (Array.isArray(answer) ? answer : []) as LadderRow[];
        setRows(list);
        setExpanded((held) => (list.some((r) => r.matchId === held) ? held : ""));
      })
      .catch((failure) => {
        if (current) setError(messageOf(failure, "Could not load single-player leaderboard"));
      });
    return () => {
      current = false;
    };
  }, [mode]);

  const toggle = (row: LadderRow) => {
    if (expanded === row.matchId) {
      setExpanded("");
      return;
    }
    setExpanded(row.matchId);
    const key = `${mode}:${row.matchId}`;
    if (requested.current.has(key)) return;
    requested.current.add(key);
    const asked = mode;
    singlePlayerHistory({ mode: asked, matchId: row.matchId, limit: 1 })
      .then((answer) => {
        if (modeRef.current !== asked) return;
        const entry = (Array.isArray(answer) ? answer[0] : undefined) as HistoryEntry | undefined;
        if (!entry) throw new Error("Could not load that leaderboard run.");
        setRuns((held) => ({ ...held, [row.matchId]: entry }));
      })
      .catch((failure) => {
        // A failed fetch may be tried again by expanding the row once more.
        requested.current.delete(key);
        if (modeRef.current === asked) setError(messageOf(failure, "Could not load leaderboard run"));
      });
  };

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
              <li key={row.matchId}>
                <button type="button" className="run-row" aria-expanded={open} onClick={() => toggle(row)}>
                  <span>{`#${row.rank}`}</span>
                  <span>{row.displayName}</span>
                  <span>{hero ? `Lv ${row.heroLevel ?? row.bestRound ?? 0}` : `R${row.bestRound ?? 0}`}</span>
                  <span>{hero ? `${row.heroKills ?? 0} kills` : `${row.goldSpent ?? 0}g`}</span>
                  {open ? <ChevronUp aria-hidden size={16} /> : <ChevronDown aria-hidden size={16} />}
                </button>
                {open ? (
                  runs[row.matchId] ? (
                    <RunDetails entry={runs[row.matchId]} />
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
