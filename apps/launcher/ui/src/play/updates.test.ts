import { describe, expect, it } from "vitest";
import type { UpdatePrompt } from "./updates";
import {
  dialogButtons, dialogTitle, downloadAddress, gameRow, keyOfPrompt, launcherNote, launcherRow, promptKey,
} from "./updates";

const offer = { version: "0.3.0", downloadAndInstall: async () => undefined };

function prompt(overrides: Partial<UpdatePrompt> = {}): UpdatePrompt {
  return {
    checkedAt: "2026-01-01T00:00:00.000Z",
    launcherUpdate: null,
    launcherError: null,
    gameNeedsUpdate: false,
    installedGameVersion: "0.2.3",
    latestGameVersion: "0.2.3",
    ...overrides,
  };
}

describe("prompt key", () => {
  it.each([
    [null, "0.2.3", null, "launcher-current:0.2.3:missing"],
    ["0.3.0", "0.2.4", "0.2.3", "0.3.0:0.2.4:0.2.3"],
    [undefined, "1.0", "1.0", "launcher-current:1.0:1.0"],
  ])("%j, %j, %j", (launcher, latest, installed, key) => {
    expect(promptKey(launcher, latest, installed)).toBe(key);
  });

  it("is the same for a prompt and for the values it was built from", () => {
    expect(keyOfPrompt(prompt({ launcherUpdate: offer, installedGameVersion: null }))).toBe("0.3.0:0.2.3:missing");
  });
});

describe("update dialog", () => {
  type Row = [string, Partial<UpdatePrompt>, boolean, string, string, string | null, string | null, boolean, boolean];
  // prompt, installing -> title, launcher row, game row, note, install label (null: restart), install disabled, later disabled
  const table: Row[] = [
    ["nothing pending, updater failed", { launcherError: "offline" }, false,
      "Update check complete", "No installable package for this platform (0.2.2)", "Current 0.2.3",
      "Download Update", true, false],
    ["game missing", { gameNeedsUpdate: true, installedGameVersion: null, latestGameVersion: "0.2.4" }, false,
      "Game update available", "Current 0.2.2", "Not installed -> 0.2.4", "Download Update", false, false],
    ["game older, installing", { gameNeedsUpdate: true, installedGameVersion: "0.2.2" }, true,
      "Game update available", "Current 0.2.2", "0.2.2 -> 0.2.3", "Updating...", true, true],
    ["launcher only", { launcherUpdate: offer, launcherError: "ignored" }, false,
      "Launcher update available", "0.2.2 -> 0.3.0", "Current 0.2.3", "Download & Restart", false, false],
    ["both", { launcherUpdate: offer, gameNeedsUpdate: true, installedGameVersion: "0.2.2" }, false,
      "Launcher and game updates available", "0.2.2 -> 0.3.0", "0.2.2 -> 0.2.3", "Download & Restart", false, false],
    ["restart ready", { launcherUpdate: offer, restartReady: true }, false,
      "Restart required", "0.2.2 -> 0.3.0", "Current 0.2.3", null, false, true],
  ];

  it.each(table)("%s", (_name, overrides, installing, title, launcher, game, installLabel, installDisabled, laterDisabled) => {
    const held = prompt(overrides);
    expect(dialogTitle(held)).toBe(title);
    expect(launcherRow(held, "0.2.2").text).toBe(launcher);
    expect(launcherRow(held, "0.2.2").highlighted).toBe(!!held.launcherUpdate);
    expect(gameRow(held, "0.2.3").text).toBe(game);
    expect(gameRow(held, "0.2.3").highlighted).toBe(held.gameNeedsUpdate);
    const buttons = dialogButtons(held, installing);
    expect(buttons.install?.label ?? null).toBe(installLabel);
    expect(buttons.restart).toBe(installLabel === null);
    if (buttons.install) expect(buttons.install.disabled).toBe(installDisabled);
    expect(buttons.laterDisabled).toBe(laterDisabled);
    expect(buttons.dismissDisabled).toBe(laterDisabled);
  });

  it("notes the updater's answer only when no launcher update is offered", () => {
    expect(launcherNote(prompt({ launcherError: "offline" }))).toBe("Launcher updater response: offline");
    expect(launcherNote(prompt({ launcherError: "offline", launcherUpdate: offer }))).toBeNull();
    expect(launcherNote(prompt())).toBeNull();
  });

  it("names the installed version, else the release's, else the latest, for a current game", () => {
    expect(gameRow(prompt({ installedGameVersion: null }), "0.2.1").text).toBe("Current 0.2.1");
    expect(gameRow(prompt({ installedGameVersion: null, latestGameVersion: "0.2.9" }), undefined).text)
      .toBe("Current 0.2.9");
  });
});

describe("download address", () => {
  const game = (extra: Record<string, unknown>) => ({ kind: "game", platform: "linux", url: "https://h/a.tar.gz", ...extra });
  it.each([
    ["first chunk of the first game artifact", [{ kind: "launcher", url: "https://h/l.deb" },
      game({ chunks: [{ index: 0, url: "https://h/a.tar.gz.part000" }] })], "https://h/a.tar.gz.part000"],
    ["the artifact itself without chunks", [game({ chunks: [] })], "https://h/a.tar.gz"],
    ["none without a game artifact", [{ kind: "launcher", url: "https://h/l.deb" }], null],
  ])("%s", (_name, artifacts, expected) => {
    expect(downloadAddress({ gameVersion: "1", artifacts })).toBe(expected);
  });
  it("is none without a manifest", () => expect(downloadAddress(null)).toBeNull());
});
