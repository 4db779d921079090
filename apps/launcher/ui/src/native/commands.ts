// The native commands and events the page uses: one table. A test checks it against the
// launcher's command table (native/src/commands/commands.cpp), the events that table emits and
// the bridge contract (native/BRIDGE.md), so a name that drifts on either side fails there.

export const nativeCommands = [
  "launcher_version",
  "launcher_log_path",
  "relaunch_launcher",
  "request_attention",
  "open_external_url",
  "check_launcher_update",
  "install_launcher_update",
  "installed_game_version",
  "installed_game",
  "install_game_update",
  "pause_game_install",
  "resume_game_install",
  "cancel_game_install",
  "verify_game_files",
  "repair_game_files",
  "launch_tovek",
  "launch_singleplayer",
] as const;

export type NativeCommand = (typeof nativeCommands)[number];

/** Events the native half sends while a command runs (the DOM event type is "tovek:" + name). */
export const nativeEvents = {
  installProgress: "install-progress",
} as const;

export type NativeEvent = (typeof nativeEvents)[keyof typeof nativeEvents];

export function nativeEventType(event: NativeEvent): `tovek:${NativeEvent}` {
  return `tovek:${event}`;
}
