// The player's own completed single-player runs, newest first, each expandable into its report.

import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { ChevronDown, ChevronUp, Coins, Trophy } from "lucide-react";
import { useFrame } from "../../app/frame";
import { messageOf } from "../../api/client";
import { queryKeys } from "../../api/queries";
import { singlePlayerHistory } from "../../api/routes";
import { factionPresentations } from "../../shared/factionPresentation";
import { ModeSelector } from "../../shared/ModeSelector";
import type { SinglePlayerMode } from "../../shared/singlePlayerContent";
import "../../shared/runs.css";
import { RunDetails } from "../../play/RunDetails";
import { completionTime, historyOutcome, historySpend } from "../../shared/runReport";

function accentOf(id: unknown, fallback: string): string {
  return typeof id === "string" && Object.hasOwn(factionPresentations, id) ? factionPresentations[id].accent : fallback;
}

export function HistoryScreen() {
  const { userId, factions } = useFrame();
  const [mode, setMode] = useState<SinglePlayerMode>("campaign");
  const [held, setExpanded] = useState("");
  // The history of the mode asked for: an answer for another mode or player lands under its own
  // key and is never shown here.
  const history = useQuery({
    queryKey: queryKeys.history(userId, mode),
    queryFn: () => singlePlayerHistory({ mode, userId, limit: 25 }),
  });
  const entries = history.data ?? null;
  const error = history.error ? messageOf(history.error, "Could not load your single-player history") : "";
  // An expanded run stays open only while the list still holds it.
  const expanded = entries?.some((e) => String(e.id) === held) ? held : "";

  const nameOf = (id: unknown) => factions.find((f) => f.id === id)?.name;
  return (
    <section className="screen">
      <article className="panel">
        <span className="eyebrow">Your runs</span>
        <h2>Match History</h2>
        <ModeSelector label="History mode" value={mode} onChange={setMode} />
        {error ? <p className="error-line" role="alert">{error}</p> : null}
        {entries === null ? (
          error ? null : <p className="muted">Loading your history...</p>
        ) : entries.length === 0 ? (
          <p className="muted">You have no completed single-player reports for this mode yet.</p>
        ) : (
          <ul className="run-list">
            {entries.map((entry) => {
              const id = String(entry.id);
              const open = expanded === id;
              const hero = entry.mode === "hero_survival";
              const faction = nameOf(entry.playerFactionId) ?? String(entry.playerFactionId ?? "");
              const enemy = entry.enemyFactionId
                ? nameOf(entry.enemyFactionId) ?? String(entry.enemyFactionId)
                : "Unknown";
              return (
                <li key={id}>
                  <button
                    type="button"
                    className="run-row history-row"
                    aria-expanded={open}
                    style={{
                      borderLeftColor: accentOf(entry.playerFactionId, "#74b087"),
                      borderRightColor: accentOf(entry.enemyFactionId, "#9d86d9"),
                    }}
                    onClick={() => setExpanded(open ? "" : id)}
                  >
                    <span>
                      <strong>{String(entry.playerDisplayName ?? "")}</strong>
                      <br />
                      <span className="muted">{hero ? `${faction} hero run` : `${faction} vs ${enemy}`}</span>
                    </span>
                    <span>{historyOutcome(entry)}</span>
                    <span>
                      {hero ? <Trophy aria-hidden size={14} /> : <Coins aria-hidden size={14} />} {historySpend(entry)}
                    </span>
                    <span className="muted">{completionTime(entry.completedAt)}</span>
                    {open ? <ChevronUp aria-hidden size={16} /> : <ChevronDown aria-hidden size={16} />}
                  </button>
                  {open ? <RunDetails entry={entry} /> : null}
                </li>
              );
            })}
          </ul>
        )}
      </article>
    </section>
  );
}
