// Progress of a game download or install as the native installer reports it: events
// "tovek:install-progress" on window while install_game_update runs. Without events (an ordinary
// browser) nothing is ever reported.

import { nativeEvents, nativeEventType } from "../native/commands";
import { useSyncExternalStore } from "react";

export interface InstallProgressEvent {
  phase: string;
  bytesDone: number;
  bytesTotal: number;
  chunkIndex?: number;
  chunkCount?: number;
  gameVersion?: string;
}

export interface InstallProgressView {
  phase: string;
  bytesDone: number;
  bytesTotal: number;
  /** Bytes per second over the current phase; null until two events of the phase arrived. */
  rate: number | null;
}

export const installProgressEvent = nativeEventType(nativeEvents.installProgress);

const phaseLabels: Record<string, string> = {
  checking: "Checking installed files",
  downloading: "Downloading",
  building: "Building",
  verifying: "Verifying",
  extracting: "Extracting",
  installing: "Installing",
  repairing: "Repairing",
};

export function phaseLabel(phase: string): string {
  return phaseLabels[phase] ?? phase;
}

export function formatBytes(bytes: number): string {
  const mib = bytes / (1024 * 1024);
  if (mib >= 1024) return `${(mib / 1024).toFixed(2)} GiB`;
  if (mib >= 1) return `${mib.toFixed(1)} MiB`;
  return `${Math.round(bytes / 1024)} KiB`;
}

/** "40 s left", "3 min left", "1 h 5 min left". */
export function timeLeftText(seconds: number): string {
  const s = Math.max(1, Math.ceil(seconds));
  if (s < 60) return `${s} s left`;
  const minutes = Math.ceil(s / 60);
  if (minutes < 60) return `${minutes} min left`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

/** "12.0 MiB of 256.0 MiB · 40.0 MiB/s · 7 s left", leaving out what is not known. */
export function progressText(view: InstallProgressView): string {
  const amount =
    view.bytesTotal > 0
      ? `${formatBytes(view.bytesDone)} of ${formatBytes(view.bytesTotal)}`
      : view.bytesDone > 0 ? formatBytes(view.bytesDone) : "";
  const measured = view.rate !== null && view.rate > 0;
  const rate = measured ? `${formatBytes(view.rate!)}/s` : "";
  const left =
    measured && view.bytesTotal > view.bytesDone ? timeLeftText((view.bytesTotal - view.bytesDone) / view.rate!) : "";
  return [phaseLabel(view.phase), amount, rate, left].filter(Boolean).join(" · ");
}

function readEvent(detail: unknown): InstallProgressEvent | null {
  if (!detail || typeof detail !== "object") return null;
  const d = detail as Record<string, unknown>;
  if (typeof d.phase !== "string") return null;
  const bytesDone = typeof d.bytesDone === "number" ? d.bytesDone : 0;
  const bytesTotal = typeof d.bytesTotal === "number" ? d.bytesTotal : 0;
  return { phase: d.phase, bytesDone, bytesTotal };
}

/** Folds one event into the view; the rate is measured from the phase's first event. */
export function nextProgress(
  phaseStart: { phase: string; at: number; bytes: number } | null,
  event: InstallProgressEvent,
  now: number,
): { view: InstallProgressView; phaseStart: { phase: string; at: number; bytes: number } } {
  const start =
    phaseStart && phaseStart.phase === event.phase ? phaseStart : { phase: event.phase, at: now, bytes: event.bytesDone };
  const seconds = (now - start.at) / 1000;
  const rate = seconds > 0 ? (event.bytesDone - start.bytes) / seconds : null;
  return {
    view: { phase: event.phase, bytesDone: event.bytesDone, bytesTotal: event.bytesTotal, rate },
    phaseStart: start,
  };
}

// The latest progress of the running preparation, kept here so that a screen or dialog opened in
// the middle of a download shows it at once.
type PhaseStart = { phase: string; at: number; bytes: number };
let latest: InstallProgressView | null = null;
let phaseStart: PhaseStart | null = null;
const listeners = new Set<() => void>();

function publish(next: InstallProgressView | null): void {
  latest = next;
  listeners.forEach((listener) => listener());
}

/** Forgets the previous preparation's progress; called when a new preparation starts. */
export function clearInstallProgress(): void {
  phaseStart = null;
  if (latest) publish(null);
}

if (typeof window !== "undefined") {
  window.addEventListener(installProgressEvent, (event) => {
    const progress = readEvent((event as CustomEvent).detail);
    if (!progress) return;
    const next = nextProgress(phaseStart, progress, performance.now());
    phaseStart = next.phaseStart;
    publish(next.view);
  });
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The latest progress while `active` (a game preparation or a check of the game files runs). */
export function useInstallProgress(active: boolean): InstallProgressView | null {
  const view = useSyncExternalStore(subscribe, () => latest, () => null);
  return active ? view : null;
}
