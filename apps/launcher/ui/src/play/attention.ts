// Asks the desktop shell to draw the player's attention (a desktop notification and the window's
// urgency hint) when something needs them while they look elsewhere. The shell does nothing when
// its window has the focus; in a plain browser nothing happens at all.

import { invokeNative, isDesktopShell } from "../native/bridge";

export function requestAttention(title: string, body: string): void {
  if (!isDesktopShell) return;
  invokeNative("request_attention", { title, body }).catch(() => undefined);
}
