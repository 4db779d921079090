// Polling of a Steam sign-in attempt. The poll runs on its own timer, independent of the screen
// that started it: only completion, expiry or a failed poll ends it.

import type { SteamPollAnswer } from "../../api/types";

export const steamPollMs = 2_000;
export const steamDeadlineMs = 600_000;

export interface SteamPollHandlers {
  poll(attemptId: string): Promise<SteamPollAnswer>;
  onComplete(answer: SteamPollAnswer): void;
  onExpired(): void;
  onFailed(error: unknown): void;
  now?: () => number;
}

/** Starts polling; returns a function that stops it early (used by tests). */
export function pollSteamAttempt(attemptId: string, handlers: SteamPollHandlers): () => void {
  const now = handlers.now ?? Date.now;
  const deadline = now() + steamDeadlineMs;
  let stopped = false;
  const stop = () => {
    stopped = true;
    clearInterval(timer);
  };
  const timer = setInterval(() => {
    if (stopped) return;
    if (now() > deadline) {
      stop();
      handlers.onExpired();
      return;
    }
    handlers.poll(attemptId).then(
      (answer) => {
        if (stopped) return;
        if (answer.status === "complete") {
          stop();
          handlers.onComplete(answer);
        }
      },
      (error: unknown) => {
        if (stopped) return;
        stop();
        handlers.onFailed(error);
      },
    );
  }, steamPollMs);
  return stop;
}
