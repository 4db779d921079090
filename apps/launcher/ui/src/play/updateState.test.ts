import { describe, expect, it } from "vitest";
import { initialUpdateState, updateTransition, type UpdatePrompt, type UpdateState } from "./updateState";

const prompt: UpdatePrompt = {
  checkedAt: "2026-01-01T00:00:00.000Z",
  launcherUpdate: null,
  launcherError: null,
  gameNeedsUpdate: true,
  installedGameVersion: null,
  latestGameVersion: "0.3.0",
};
const shown: UpdateState = { prompt, installing: false, dismissedKey: null };
const dismissed: UpdateState = { prompt: null, installing: false, dismissedKey: "launcher-current:0.3.0:missing" };
const offer = { version: "0.3.1", downloadAndInstall: async () => undefined };

describe("update state transitions", () => {
  it.each<[string, UpdateState, Parameters<typeof updateTransition>[1], UpdateState]>([
    ["a check offers a prompt", initialUpdateState, { type: "offered", prompt }, shown],
    ["closing hides it", shown, { type: "closed" }, initialUpdateState],
    ["the game installed closes a prompt that offered nothing else", shown, { type: "gameInstalled", version: "0.3.0" },
      initialUpdateState],
    ["the game installed clears its row beside a launcher update",
      { ...shown, prompt: { ...prompt, launcherUpdate: offer } }, { type: "gameInstalled", version: "0.3.0" },
      { ...shown, prompt: { ...prompt, launcherUpdate: offer, gameNeedsUpdate: false, installedGameVersion: "0.3.0" } }],
    ["and beside an updater failure the player asked about",
      { ...shown, prompt: { ...prompt, launcherError: "offline" } }, { type: "gameInstalled", version: "0.3.0" },
      { ...shown, prompt: { ...prompt, launcherError: "offline", gameNeedsUpdate: false, installedGameVersion: "0.3.0" } }],
    ["a game installed without a prompt shows none", initialUpdateState, { type: "gameInstalled", version: "0.3.0" }, initialUpdateState],
    ["the launcher installed offers the restart", shown, { type: "restartReady", gameVersion: "0.3.0" },
      { ...shown, prompt: { ...prompt, gameNeedsUpdate: false, installedGameVersion: "0.3.0", restartReady: true } }],
    ["an installation starts", shown, { type: "installStarted" }, { ...shown, installing: true }],
    ["and ends, keeping the prompt", { ...shown, installing: true }, { type: "installEnded" }, shown],
    ["dismissing hides the prompt and remembers its key", shown, { type: "dismissed" }, dismissed],
    ["the automatic check does not offer the dismissed prompt again", dismissed,
      { type: "offered", prompt, unlessDismissed: true }, dismissed],
    ["but offers another one", dismissed, { type: "offered", prompt: { ...prompt, latestGameVersion: "0.3.1" }, unlessDismissed: true },
      { ...dismissed, prompt: { ...prompt, latestGameVersion: "0.3.1" } }],
    ["a manual check offers the dismissed prompt", dismissed, { type: "offered", prompt }, { ...dismissed, prompt }],
    ["dismissing a newer prompt remembers the newer key", { ...dismissed, prompt: { ...prompt, installedGameVersion: "0.2.9" } },
      { type: "dismissed" }, { ...dismissed, dismissedKey: "launcher-current:0.3.0:0.2.9" }],
  ])("%s", (_case, state, transition, next) => {
    expect(updateTransition(state, transition)).toEqual(next);
  });

  it("leaves the state itself when nothing changes", () => {
    expect(updateTransition(initialUpdateState, { type: "closed" })).toBe(initialUpdateState);
    expect(updateTransition(dismissed, { type: "dismissed" })).toBe(dismissed);
  });
});
