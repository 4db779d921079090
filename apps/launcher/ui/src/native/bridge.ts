// The page's only way into the launcher's native half: named commands with a JSON argument object,
// answered with an envelope { ok: true, value } or { ok: false, error }. The desktop shell defines
// a global flag before any page script runs and exposes the `tovek` message handler. In an
// ordinary browser neither exists and every command fails.

import type { NativeCommand } from "./commands";

export type { NativeCommand } from "./commands";

interface NativeMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface DesktopShellWindow {
  __TOVEK_DESKTOP__?: boolean;
  webkit?: { messageHandlers?: Record<string, NativeMessageHandler | undefined> };
}

interface NativeReply {
  ok?: unknown;
  value?: unknown;
  error?: unknown;
}

function shellWindow(): DesktopShellWindow | undefined {
  return typeof window === "undefined" ? undefined : (window as unknown as DesktopShellWindow);
}

/** True when the page runs inside the desktop shell. */
export const isDesktopShell: boolean = shellWindow()?.__TOVEK_DESKTOP__ === true;

/**
 * Runs a native command. Resolves to its JSON result; rejects with the command's error text
 * (a plain string, not an Error), so callers show their own fallback text; the detailed cause is
 * in the launcher log.
 */
export async function invokeNative<T = unknown>(
  command: NativeCommand,
  args: Record<string, unknown> = {},
): Promise<T> {
  const handler = shellWindow()?.webkit?.messageHandlers?.tovek;
  if (!handler) throw "Not running in the desktop launcher";
  let reply: NativeReply | null;
  try {
    reply = (await handler.postMessage({ command, args })) as NativeReply | null;
  } catch (failure) {
    throw failure instanceof Error ? failure.message : String(failure);
  }
  if (reply && reply.ok === true) return reply.value as T;
  throw reply && typeof reply.error === "string" ? reply.error : "Native command failed";
}
