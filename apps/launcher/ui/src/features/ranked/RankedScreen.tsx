// The ranked queues: ratings and a small ladder per queue, what a player still needs before
// queueing, and a found match walked through accept, faction select and launch.

import { useCallback, useEffect, useRef, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { Play, Search, Shield } from "lucide-react";
import { messageOf } from "../../api/client";
import { queryKeys } from "../../api/queries";
import {
  acceptRankedMatch, joinRankedQueue, launchRankedMatch, leaveRankedQueue, pickRankedFaction, rankedLadder,
  rankedMatchLaunch, rankedSession,
} from "../../api/routes";
import { useFrame } from "../../app/frame";
import { requestAttention } from "../../play/attention";
import { ensureGameReady } from "../../play/gamePreparation";
import { descriptorFor, launchFromDescriptor } from "../../play/launch";
import {
  defaultFactionId, factionOptionLabel, isFactionOptionDisabled, isPickableFaction,
} from "../../shared/factions";
import { playSound } from "../../shared/sounds";
import {
  currentQueueId, eligibility, formatSpan, matchPlayers, queueButton, queueLabel, rankedQueues, ratingEntries,
  ratingView, requirementText,
} from "./rules";
import type { RankedLadderRow } from "../../api/types";
import type { RankedMatch, RankedQueue } from "./rules";
import "../../shared/lobbies.css";
import "./ranked.css";

type LadderRow = Pick<RankedLadderRow, "userId" | "rank" | "displayName" | "ladderElo">;
const sessionPollMs = 2_500;

export function RankedScreen() {
  const frame = useFrame();
  // The faction lock and the launch read the frame as it is after their awaits; the status line
  // needs only its setter, which never changes.
  const frameRef = useRef(frame);
  frameRef.current = frame;
  const { profile, setStatus } = frame;
  const [faction, setFaction] = useState(defaultFactionId);
  const [busy, setBusy] = useState("");
  const [now, setNow] = useState(() => Date.now());
  const foundSounded = useRef(new Set<string>());

  const laddersQuery = useQuery({
    queryKey: queryKeys.rankedLadders,
    queryFn: async () => {
      const rows = await Promise.all(rankedQueues.map((q) => rankedLadder(q.id)));
      return Object.fromEntries(rankedQueues.map((q, i) => [q.id, rows[i]]));
    },
  });
  const ladders = laddersQuery.data ?? {};
  const { error: laddersError, errorUpdatedAt: laddersFailedAt } = laddersQuery;
  useEffect(() => {
    if (laddersError) setStatus(messageOf(laddersError, "Could not load ranked ladders"));
  }, [laddersError, laddersFailedAt, setStatus]);

  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 1_000);
    return () => window.clearInterval(timer);
  }, []);

  // The player's queue state, read every poll interval while someone is signed in, whether or
  // not the window has the focus (a match found must ring). A failed poll keeps the last state.
  const sessionQuery = useQuery({
    queryKey: queryKeys.rankedSession(profile?.id ?? ""),
    enabled: profile !== null,
    refetchInterval: sessionPollMs,
    refetchIntervalInBackground: true,
    queryFn: rankedSession,
  });
  const session = profile ? sessionQuery.data ?? null : null;
  const { error: sessionError, errorUpdatedAt: sessionFailedAt, refetch: refetchSession } = sessionQuery;
  useEffect(() => {
    if (sessionError) setStatus(messageOf(sessionError, "Could not load ranked queue state"));
  }, [sessionError, sessionFailedAt, setStatus]);

  // A match waiting for acceptance rings once.
  const match = session?.match;
  useEffect(() => {
    if (match?.status === "accepting" && !foundSounded.current.has(match.id)) {
      foundSounded.current.add(match.id);
      playSound("matchFound");
      requestAttention("Ranked match found", `Your ${queueLabel(match.queueId ?? "")} match is waiting for you to accept.`);
    }
  }, [match?.status, match?.id, match?.queueId]);

  const poll = useCallback(async () => {
    if (profile) await refetchSession();
  }, [profile, refetchSession]);

  async function act(kind: string, call: () => Promise<string>, fallback: string) {
    setBusy(kind);
    try {
      setStatus(await call());
    } catch (failure) {
      playSound("error");
      setStatus(messageOf(failure, fallback));
    } finally {
      setBusy("");
      void poll();
    }
  }

  const queue = (queueId: string) =>
    act(queueId, async () => {
      const answer = await joinRankedQueue(queueId);
      if ("teamA" in answer) {
        playSound("matchFound");
        return `Match found: ${String(answer.id)}`;
      }
      playSound("queue");
      return `Queued for ${queueLabel(queueId)}`;
    }, "Could not join queue");

  const leave = () => act("leave", async () => (await leaveRankedQueue(), "Left ranked queue"), "Could not leave queue");
  const acceptMatch = (match: RankedMatch) =>
    act("accept", async () => (await acceptRankedMatch(match.id), "Ranked match accepted"), "Could not accept ranked match");
  const lockFaction = (match: RankedMatch) =>
    act("faction", async () => {
      await pickRankedFaction(match.id, faction);
      const name = frameRef.current.factions.find((f) => f.id === faction)?.name ?? faction;
      return `Faction locked: ${name}`;
    }, "Could not lock ranked faction");

  async function launch(match: RankedMatch) {
    if (!profile) return;
    setBusy("launch");
    try {
      await ensureGameReady(frameRef.current, "launch");
      const answer = await launchRankedMatch(match.id);
      let descriptor = descriptorFor(answer.launchTokens, profile.id);
      if (!descriptor) descriptor = (await rankedMatchLaunch(match.id)).launchToken;
      await launchFromDescriptor(frameRef.current, descriptor);
      await poll();
    } catch (failure) {
      playSound("error");
      setStatus(messageOf(failure, "Could not launch ranked match"));
    } finally {
      setBusy("");
    }
  }

  const elig = eligibility(profile);
  const entries = ratingEntries(profile);
  const current = currentQueueId(session);
  const headline = entries.find((e) => e.queueId === "ranked_1v1_solo") ?? entries[0];
  const headlineQueue = rankedQueues.find((q) => q.id === headline?.queueId);

  return (
    <section className="screen ranked">
      <header className="panel">
        <span className="eyebrow">{elig.eligible ? "No team picking" : "Ranked locked"}</span>
        <h2>Ranked Queues</h2>
        <p className="muted">
          {elig.eligible
            ? "Pick a queue and search for a ranked match."
            : "Finish the requirements below to unlock ranked matchmaking."}
        </p>
        {elig.eligible && (
          <dl className="details" aria-label="Ranked summary">
            <dt>{headline?.visibleTier || "Bronze"}</dt>
            <dd>{headlineQueue?.label ?? "Ranked Duel"}</dd>
            <dt>{headlineQueue?.ratingLabel ?? "Elo"}</dt>
            <dd>
              {headline
                ? (headline.queueId === "ranked_1v1_solo" ? headline.elo : headline.adjustedElo) ?? 1000
                : 1000}
            </dd>
            <dt>Record</dt>
            <dd>{headline ? `${headline.wins ?? 0}-${headline.losses ?? 0}` : "0-0"}</dd>
          </dl>
        )}
      </header>

      {!elig.eligible && profile && (
        <article className="panel" aria-label="Ranked requirements">
          <h3><Shield aria-hidden size={18} /> Not ready for ranked yet</h3>
          <p className="muted">Complete the locked requirements below, then come back here to queue.</p>
          {elig.accessible < elig.required && (
            <div className="requirement">
              <strong>Faction access</strong>
              <span>{`${elig.accessible}/${elig.required} ranked factions available`}</span>
              <button type="button" className="secondary" onClick={() => frame.setView("shop")}>Open Shop</button>
            </div>
          )}
          {rankedQueues
            .filter((q) => elig.unlocks[q.id]?.unlocked !== true)
            .map((q) => (
              <div className="requirement" key={q.id}>
                <strong>{q.label}</strong>
                <span>{requirementText(elig.unlocks[q.id])}</span>
              </div>
            ))}
        </article>
      )}

      <div className="queue-grid">
        {rankedQueues.map((q) => {
          const entry = entries.find((e) => e.queueId === q.id);
          const view = ratingView(q, entry);
          const mine = current === q.id;
          const button = queueButton({ queue: q, hasProfile: profile !== null, elig, currentQueueId: current, busy });
          return (
            <article key={q.id} className={mine ? "panel queue-card current" : "panel queue-card"}
              aria-label={q.label} data-queue-id={q.id}>
              <h3>{q.label}</h3>
              <span className="eyebrow">{q.partyRule}</span>
              <p className="muted">{q.description}</p>
              <dl className="details">
                <dt>{q.ratingLabel}</dt>
                <dd>{view.rating}</dd>
                <dt>Record</dt>
                <dd>{view.record}</dd>
                <dt>Tier</dt>
                <dd>{view.tier}</dd>
                {view.lastChange && (
                  <>
                    <dt>Last match</dt>
                    <dd>{view.lastChange}</dd>
                  </>
                )}
              </dl>
              <MiniLadder rows={ladders[q.id] ?? []} userId={profile?.id ?? ""} />
              {mine && session?.ticket ? (
                <div className="searching" aria-label="Searching">
                  <strong>Searching</strong>
                  <span>{`${formatSpan(now - Date.parse(session.ticket.queuedAt ?? ""))} in queue`}</span>
                  <span>{`Search Elo: ${session.ticket.averageElo ?? ""}`}</span>
                  <button type="button" className="secondary" disabled={busy === "leave"} onClick={() => void leave()}>
                    Leave queue
                  </button>
                </div>
              ) : mine && session?.match ? (
                <MatchPanel match={session.match} userId={profile?.id ?? ""} now={now} busy={busy} faction={faction}
                  setFaction={setFaction} queue={q} onAccept={acceptMatch} onLock={lockFaction} onLaunch={launch} />
              ) : (
                <button type="button" className="primary" disabled={button.disabled} onClick={() => void queue(q.id)}>
                  <Search aria-hidden size={18} />
                  {button.label}
                </button>
              )}
            </article>
          );
        })}
      </div>
    </section>
  );
}

function MiniLadder({ rows, userId }: { rows: LadderRow[]; userId: string }) {
  return (
    <table className="mini-ladder" aria-label="Ladder">
      <tbody>
        {rows.length === 0 ? (
          <tr><td>-</td><td>No ranked games yet</td><td>-</td></tr>
        ) : (
          rows.map((row) => (
            <tr key={row.userId} className={row.userId === userId ? "me" : undefined}>
              <td>{`#${row.rank}`}</td>
              <td>{row.displayName}</td>
              <td>{row.ladderElo}</td>
            </tr>
          ))
        )}
      </tbody>
    </table>
  );
}

interface MatchPanelProps {
  match: RankedMatch;
  userId: string;
  now: number;
  busy: string;
  faction: string;
  setFaction(id: string): void;
  queue: RankedQueue;
  onAccept(match: RankedMatch): void;
  onLock(match: RankedMatch): void;
  onLaunch(match: RankedMatch): void;
}

function MatchPanel({ match, userId, now, busy, faction, setFaction, onAccept, onLock, onLaunch }: MatchPanelProps) {
  const frame = useFrame();
  const players = matchPlayers(match).length;
  const countdown = (until: string | undefined) => formatSpan(Date.parse(until ?? "") - now);
  if (match.status === "accepting") {
    const accepted = (match.acceptedUserIds ?? []).includes(userId);
    return (
      <div className="match-panel" aria-label="Ranked match">
        <strong>Match found</strong>
        <span>{`${(match.acceptedUserIds ?? []).length}/${players} accepted`}</span>
        <span>{`${countdown(match.acceptExpiresAt)} to accept`}</span>
        <button type="button" className="primary" disabled={accepted || busy === "accept"} onClick={() => onAccept(match)}>
          <Shield aria-hidden size={18} />
          {accepted ? "Accepted" : "Accept"}
        </button>
      </div>
    );
  }
  if (match.status === "faction_select") {
    const selections = match.factionSelections ?? {};
    const locked = Object.hasOwn(selections, userId);
    return (
      <div className="match-panel" aria-label="Ranked match">
        <strong>Faction select</strong>
        <span>{`${Object.keys(selections).length}/${players} locked`}</span>
        <span>{`${countdown(match.factionSelectExpiresAt)} to lock`}</span>
        <label>
          Ranked faction
          <select aria-label="Ranked faction" value={faction} disabled={locked} onChange={(e) => setFaction(e.target.value)}>
            {frame.factions.filter(isPickableFaction).map((f) => (
              <option key={f.id} value={f.id} disabled={isFactionOptionDisabled(f)}>{factionOptionLabel(f)}</option>
            ))}
          </select>
        </label>
        <button type="button" className="primary" disabled={locked || busy === "faction"} onClick={() => onLock(match)}>
          {locked ? "Locked" : "Lock faction"}
        </button>
      </div>
    );
  }
  if (match.status === "launch_ready") {
    return (
      <div className="match-panel" aria-label="Ranked match">
        <strong>Ready to launch</strong>
        <span>{match.matchId ? `Match ${match.matchId}` : "Server reservation pending"}</span>
        <button type="button" className="primary" disabled={busy === "launch"} onClick={() => onLaunch(match)}>
          <Play aria-hidden size={18} />
          {busy === "launch" ? "Launching..." : "Launch ranked"}
        </button>
      </div>
    );
  }
  return (
    <div className="match-panel" aria-label="Ranked match">
      <strong>Canceled</strong>
      <span>{match.cancelReason || "Match canceled"}</span>
    </div>
  );
}
