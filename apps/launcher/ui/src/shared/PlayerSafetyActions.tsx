// Block and Report for one player, wherever a screen shows another player (friends, search
// results, chat messages). The screen hears the outcome through `onStatus` and, after a block,
// `onBlocked` (to reload what it shows).

import { useState } from "react";
import type { FormEvent } from "react";
import { Ban, Flag } from "lucide-react";
import { messageOf } from "../api/client";
import { blockPlayer, reportPlayer, reportReasons } from "../api/safety";
import "./playerSafety.css";

export interface PlayerSafetyProps {
  user: { id: string; displayName: string };
  /** The chat message being reported, when the player is shown beside one. */
  messageId?: string;
  onStatus(text: string): void;
  onBlocked?(): void;
}

export function PlayerSafetyActions({ user, messageId, onStatus, onBlocked }: PlayerSafetyProps) {
  const [reporting, setReporting] = useState(false);
  const [reason, setReason] = useState<string>(reportReasons[0].id);
  const [details, setDetails] = useState("");
  const [busy, setBusy] = useState(false);

  async function block() {
    setBusy(true);
    try {
      await blockPlayer(user.id);
      onStatus(`Blocked ${user.displayName}`);
      onBlocked?.();
    } catch (failure) {
      onStatus(messageOf(failure, "Could not block the player."));
    } finally {
      setBusy(false);
    }
  }

  async function sendReport(event: FormEvent) {
    event.preventDefault();
    setBusy(true);
    try {
      await reportPlayer({ userId: user.id, reason, ...(details.trim() ? { message: details } : {}), ...(messageId ? { messageId } : {}) });
      onStatus(`Reported ${user.displayName}. Thank you.`);
      setReporting(false);
      setDetails("");
    } catch (failure) {
      onStatus(messageOf(failure, "Could not send the report."));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="player-safety">
      <button type="button" className="secondary" disabled={busy} aria-label={`Block ${user.displayName}`}
        onClick={() => void block()}>
        <Ban size={14} aria-hidden /> Block
      </button>
      <button type="button" className="secondary" disabled={busy} aria-label={`Report ${user.displayName}`}
        aria-expanded={reporting} onClick={() => setReporting((open) => !open)}>
        <Flag size={14} aria-hidden /> Report
      </button>
      {reporting && (
        <form className="report-form" aria-label={`Report ${user.displayName}`} onSubmit={(e) => void sendReport(e)}>
          <label>
            Reason
            <select value={reason} onChange={(e) => setReason(e.target.value)}>
              {reportReasons.map((r) => <option key={r.id} value={r.id}>{r.label}</option>)}
            </select>
          </label>
          <label>
            Details (optional)
            <textarea value={details} maxLength={500} rows={2} onChange={(e) => setDetails(e.target.value)} />
          </label>
          <div className="actions">
            <button type="submit" className="primary" disabled={busy}>Send Report</button>
            <button type="button" className="secondary" onClick={() => setReporting(false)}>Cancel</button>
          </div>
        </form>
      )}
    </div>
  );
}
