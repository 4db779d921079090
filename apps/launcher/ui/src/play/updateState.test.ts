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
const shown: UpdateState = { prompt, installing: false };
const offer = { version: "0.3.1", downloadAndInstall: async () => undefined };

describe("update state transitions", () => {
  it.each<[string, UpdateState, Parameters<typeof updateTransition>[1], UpdateState]>([
    ["a check offers a prompt", initialUpdateState, { type: "offered", prompt }, shown],
    ["closing hides it", shown, { type: "closed" }, initialUpdateState],
    ["the game installed closes a prompt that offered nothing else", shown, { type: "gameInstalled", version: "0.3.0" },
      initialUpdateState],
    ["the game installed clears its row beside a launcher update",
      { prompt: { ...prompt, launcherUpdate: offer }, installing: false }, { type: "gameInstalled", version: "0.3.0" },
      { prompt: { ...prompt, launcherUpdate: offer, gameNeedsUpdate: false, installedGameVersion: "0.3.0" }, installing: false }],
    ["and beside an updater failure the player asked about",
      { prompt: { ...prompt, launcherError: "offline" }, installing: false }, { type: "gameInstalled", version: "0.3.0" },
      { prompt: { ...prompt, launcherError: "offline", gameNeedsUpdate: false, installedGameVersion: "0.3.0" }, installing: false }],
    ["a game installed without a prompt shows none", initialUpdateState, { type: "gameInstalled", version: "0.3.0" }, initialUpdateState],
    ["the launcher installed offers the restart", shown, { type: "restartReady", gameVersion: "0.3.0" },
      { prompt: { ...prompt, gameNeedsUpdate: false, installedGameVersion: "0.3.0", restartReady: true }, installing: false }],
    ["an installation starts", shown, { type: "installStarted" }, { prompt, installing: true }],
    ["and ends, keeping the prompt", { prompt, installing: true }, { type: "installEnded" }, shown],
  ])("%s", (_case, state, transition, next) => {
    expect(updateTransition(state, transition)).toEqual(next);
  });

  it("leaves the state itself when nothing changes", () => {
    expect(updateTransition(initialUpdateState, { type: "closed" })).toBe(initialUpdateState);
  });
});
