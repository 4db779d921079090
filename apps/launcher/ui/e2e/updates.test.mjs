// Game preparation and updates in headless Chromium against the real service serving the built
// interface, with a stand-in desktop bridge injected before the page loads: it records every
// native call and answers from a small table (installed game, updater answer, held downloads).

import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import {
  callService, deadlineMs, seriousAxeViolations, startBrowser, startMailStandIn, startService, statusRecorder,
  waitFor,
} from "./support.mjs";

let mail;
let service;
let browser;
let context;
let page;
let release;
let token = null;

before(async () => {
  mail = await startMailStandIn();
  service = await startService(mail.url);
  browser = await startBrowser();
  release = await (await fetch(`${service.origin}/api/releases/latest?platform=linux`)).json();
  const email = `updates-${Date.now()}@example.com`;
  const registered = await callService(service.origin, "/auth/email/register", {
    email, displayName: "Patcher", password: "battle4Ever",
  });
  if (registered.status === 200) {
    const code = await mail.codeFor(email);
    const confirmed = await callService(service.origin, "/auth/email/confirm", {
      verificationId: registered.body.verificationId, code,
    });
    token = confirmed.body?.token ?? null;
  }
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await mail?.close();
});

afterEach(async () => {
  await context?.close();
  context = undefined;
});

/** The stand-in bridge; runs in the page before any of its scripts. */
const fakeBridge = (config) => {
  const calls = [];
  const held = [];
  let installed = config.installed;
  const answers = {
    launcher_version: () => "0.2.3",
    launcher_log_path: () => "/data/logs/tovek-launcher.log",
    installed_game_version: () => installed?.version ?? null,
    installed_game: () => installed,
    check_launcher_update: () => {
      if (config.updaterError) throw config.updaterError;
      return config.launcherUpdate ?? null;
    },
    install_launcher_update: () => null,
    relaunch_launcher: () => {
      throw "Could not start /opt/tovek/tovek-launcher";
    },
    install_game_update: async ({ manifest }) => {
      if (config.holdInstall) await new Promise((resolve) => held.push(resolve));
      if (config.installError) throw config.installError;
      installed = { version: manifest.gameVersion, executable: "/data/game/Tovek.x86_64" };
      return installed;
    },
  };
  Object.defineProperty(window, "__TOVEK_DESKTOP__", { value: true });
  Object.defineProperty(window, "__nativeCalls", { value: calls });
  Object.defineProperty(window, "__releaseInstalls", { value: () => held.splice(0).forEach((resolve) => resolve()) });
  window.webkit = {
    messageHandlers: {
      tovek: {
        async postMessage({ command, args }) {
          calls.push({ command, args });
          const answer = answers[command];
          if (!answer) return { ok: false, error: `Unknown native command \`${command}\`.` };
          try {
            return { ok: true, value: await answer(args ?? {}) };
          } catch (error) {
            return { ok: false, error: String(error) };
          }
        },
      },
    },
  };
};

async function open(config, { signedIn = false, clock = false } = {}) {
  context = await browser.newContext();
  await context.addInitScript(statusRecorder);
  if (config) await context.addInitScript(fakeBridge, config);
  if (signedIn) {
    await context.addInitScript((t) => localStorage.setItem("tovek.session.v2", t), token);
  }
  page = await context.newPage();
  page.setDefaultTimeout(deadlineMs);
  if (clock) await page.clock.install();
  await page.goto(`${service.origin}/`);
  if (signedIn) await page.getByRole("heading", { name: "Downloads" }).waitFor();
}

const calls = (command) =>
  page.evaluate((c) => window.__nativeCalls.filter((call) => call.command === c), command);
const statusHistory = () => page.evaluate(() => [...window.__statusHistory]);
const waitForStatus = (text) =>
  waitFor(async () => (await statusHistory()).includes(text), `status "${text}"`);
const dialog = () => page.getByRole("dialog");
const row = (name) => dialog().getByTestId(`update-row-${name}`).locator("dd").textContent();

describe("start-up preparation", () => {
  const cases = [
    { name: "installed and current", installed: { version: "0.2.3", executable: "/g/Tovek.x86_64" }, downloads: false,
      texts: [] },
    { name: "installed 1.2-style equal version", installed: { version: "0.2.3.0", executable: "/g/Tovek.x86_64" },
      downloads: false, texts: [] },
    { name: "installed and older", installed: { version: "0.2.2", executable: "/g/Tovek.x86_64" }, downloads: true,
      texts: ["Preparing Tovek game 0.2.3...", "Tovek game 0.2.3 is ready."] },
    { name: "missing", installed: null, downloads: true,
      texts: ["Preparing Tovek game 0.2.3...", "Tovek game 0.2.3 is ready."] },
    { name: "missing, download fails", installed: null, installError: "Checksum mismatch for chunk 0", downloads: true,
      texts: ["Preparing Tovek game 0.2.3...", "Could not prepare game files"] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await open({ installed: c.installed, installError: c.installError, holdInstall: true });
      await waitFor(async () => (await calls("installed_game")).length > 0, "installed_game");
      if (c.downloads) {
        await waitForStatus(c.texts[0]);
        await page.evaluate(() => window.__releaseInstalls());
        await waitForStatus(c.texts[1]);
        const installs = await calls("install_game_update");
        assert.equal(installs.length, 1);
        assert.deepEqual(installs[0].args.manifest, release, "the manifest goes to the installer unchanged");
      } else {
        // The automatic check has run (it reads the installed version after asking the updater).
        await waitFor(async () => (await calls("installed_game_version")).length >= 2, "the automatic check");
        assert.equal((await calls("install_game_update")).length, 0);
        assert.equal(await dialog().count(), 0);
        assert.equal(await page.getByTestId("status-line").textContent(), "Log in to create a game");
      }
    });
  }
});

describe("updates", () => {
  it("one preparation is shared by the start-up download and the player's install", async (t) => {
    if (!token) return t.skip("the service has no e-mail accounts");
    await open({ installed: null, holdInstall: true }, { signedIn: true });
    await waitFor(async () => (await calls("install_game_update")).length === 1, "the start-up download");
    await dialog().getByRole("heading", { name: "Game update available" }).waitFor();
    assert.equal(await row("game"), "Not installed -> 0.2.3");

    const patch = page.getByRole("button", { name: "Preparing Game..." });
    assert.equal(await patch.isDisabled(), true);
    await dialog().getByRole("button", { name: "Download Update" }).click();
    await dialog().getByRole("button", { name: "Updating..." }).waitFor();
    // Progress events from the installer show as a bar while the download runs.
    await page.evaluate(() => {
      const send = (detail) => window.dispatchEvent(new CustomEvent("tovek:install-progress", { detail }));
      send({ phase: "downloading", bytesDone: 0, bytesTotal: 8 * 1048576, chunkIndex: 0, chunkCount: 2 });
      send({ phase: "downloading", bytesDone: 4 * 1048576, bytesTotal: 8 * 1048576, chunkIndex: 1, chunkCount: 2 });
    });
    await waitFor(async () => /Downloading · 4\.0 MiB of 8\.0 MiB/.test(
      (await dialog().getByTestId("install-progress").textContent()) ?? ""), "the progress bar");
    assert.deepEqual(await seriousAxeViolations(page), []);

    await page.evaluate(() => window.__releaseInstalls());
    await waitForStatus("Tovek is up to date.");
    assert.equal(await dialog().count(), 0);
    assert.equal((await calls("install_game_update")).length, 1, "one download for both callers");

    await page.getByRole("button", { name: "Install Game Patch" }).click();
    await waitForStatus("Installed game 0.2.3 at /data/game/Tovek.x86_64");
    assert.equal((await calls("install_game_update")).length, 1);
    assert.equal(await page.getByTestId("game-build").textContent(), "0.2.3");
    assert.equal(await page.getByTestId("install-progress").count(), 0);
    assert.deepEqual(await seriousAxeViolations(page), []);
  });

  it("a manual check whose updater fails opens the dialog with the updater's answer", async () => {
    await open({
      installed: { version: "0.2.3", executable: "/g/Tovek.x86_64" },
      updaterError: "Could not check for launcher updates: Couldn't connect to server",
    });
    await waitFor(async () => (await calls("check_launcher_update")).length === 1, "the automatic check");
    assert.equal(await dialog().count(), 0, "an automatic check keeps an updater failure to itself");

    await page.getByRole("button", { name: "Check for updates" }).click();
    await dialog().getByRole("heading", { name: "Update check complete" }).waitFor();
    assert.equal(await row("launcher"),
      "No installable package for this platform (0.2.3)");
    assert.equal(await row("game"), "Current 0.2.3");
    assert.equal((await dialog().getByTestId("update-note").textContent()).trim(),
      "Launcher updater response: Could not check for launcher updates: Couldn't connect to server");
    assert.equal(await dialog().getByRole("button", { name: "Download Update" }).isDisabled(), true);
    assert.deepEqual(await seriousAxeViolations(page), []);
    await dialog().getByRole("button", { name: "Later" }).click();
    assert.equal(await dialog().count(), 0);
  });

  it("a dismissed prompt stays away at the next automatic check and comes back on a manual one", async () => {
    await open({ installed: { version: "0.2.2", executable: "/g/Tovek.x86_64" }, holdInstall: true }, { clock: true });
    await dialog().getByRole("heading", { name: "Game update available" }).waitFor();
    await dialog().getByRole("button", { name: "Dismiss update" }).click();
    assert.equal(await dialog().count(), 0);

    await page.clock.runFor(900_000); // the release refresh: a new manifest, an automatic check
    await waitFor(async () => (await calls("check_launcher_update")).length === 2, "the second automatic check");
    await waitFor(async () => (await calls("installed_game_version")).length >= 3, "its installed version");
    assert.equal(await dialog().count(), 0);

    await page.getByRole("button", { name: "Check for updates" }).click();
    await dialog().getByRole("heading", { name: "Game update available" }).waitFor();
    assert.equal(await row("game"), "0.2.2 -> 0.2.3");
  });

  it("a launcher update installs, then asks for the restart that the launcher performs", async () => {
    await open({
      installed: { version: "0.2.3", executable: "/g/Tovek.x86_64" },
      launcherUpdate: { version: "0.3.0", currentVersion: "0.2.3", date: "2026-07-16", body: "Fixes" },
    });
    await dialog().getByRole("heading", { name: "Launcher update available" }).waitFor();
    assert.equal(await row("launcher"), "0.2.3 -> 0.3.0");
    await dialog().getByRole("button", { name: "Download & Restart" }).click();
    await dialog().getByRole("heading", { name: "Restart required" }).waitFor();
    assert.deepEqual((await calls("install_launcher_update")).map((c) => c.args), [{ version: "0.3.0" }]);
    await waitFor(async () => (await calls("relaunch_launcher")).length === 1, "the relaunch");
    assert.ok((await statusHistory()).includes("Launcher update installed. Restarting Tovek..."));
    assert.equal(await dialog().getByRole("button", { name: "Later" }).isDisabled(), true);
    assert.equal(await dialog().getByRole("button", { name: "Dismiss update" }).isDisabled(), true);

    // This stand-in cannot restart: pressing "Restart Tovek" reports it.
    await dialog().getByRole("button", { name: "Restart Tovek" }).click();
    await waitForStatus("Could not restart launcher");
    assert.equal((await calls("relaunch_launcher")).length, 2);
  });

  it("outside the desktop shell nothing is installed and every check is current", async (t) => {
    if (!token) return t.skip("the service has no e-mail accounts");
    await open(null, { signedIn: true });
    await page.getByRole("button", { name: "Install Game Patch" }).click();
    await waitForStatus("Installed game 0.2.3 at browser preview");
    await page.getByRole("button", { name: "Launcher Update" }).click();
    await waitForStatus("Tovek launcher and game are current.");
    assert.equal(await dialog().count(), 0);
    await page.getByRole("button", { name: "Settings" }).click();
    assert.equal(await page.getByTestId("settings-log").textContent(), "Available in the desktop launcher");
    assert.deepEqual(await seriousAxeViolations(page), []);
  });
});
