// The page's only way into the launcher's native half: named commands with a JSON argument object,
// answered with a JSON result or one error text. The desktop shell defines a global flag before any
// page script runs and exposes a message handler that answers each posted request. In an ordinary
// browser neither exists and every command fails.

interface NativeMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface DesktopShellWindow {
  __TOVEK_DESKTOP_SHELL__?: boolean;
  webkit?: { messageHandlers?: Record<string, NativeMessageHandler | undefined> };
}

/** Name of the shell's request/response message handler. */
export const nativeHandlerName = "tovek";

function shellWindow(): DesktopShellWindow | undefined {
  return typeof window === "undefined" ? undefined : (window as unknown as DesktopShellWindow);
}

/** True when the page runs inside the desktop shell. */
export const isDesktopShell: boolean = shellWindow()?.__TOVEK_DESKTOP_SHELL__ === true;

/**
 * Runs a native command. Resolves to its JSON result; rejects with the command's error text
 * (a plain string, not an Error), or with a fixed text when there is no native half.
 */
export async function invokeNative<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const handler = shellWindow()?.webkit?.messageHandlers?.[nativeHandlerName];
  if (!handler) {
    throw "Native commands are available only in the desktop launcher.";
  }
  let answer: unknown;
  try {
    answer = await handler.postMessage({ command, args });
  } catch (error) {
    throw error instanceof Error ? error.message : String(error);
  }
  // The shell hands back JSON text so no value is ever evaluated as script.
  if (typeof answer === "string") {
    try {
      return JSON.parse(answer) as T;
    } catch {
      return answer as T;
    }
  }
  return answer as T;
}
