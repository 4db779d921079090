// Single player in headless Chromium against the real service: the page talks to a fake desktop
// bridge that records what it sends, and the real stand-in game posts each match report with the
// launch token the page handed to the bridge.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import {
  callService, deadlineMs, seriousAxeViolations, startBrowser, startMailStandIn, startService,
  statusRecorder, waitFor,
} from "./support.mjs";

const run = promisify(execFile);
const password = "battle4Ever";

let mail;
let service;
let browser;
let gameDir;
let game;
let context;
let page;
let counter = 0;

before(async () => {
  mail = await startMailStandIn();
  service = await startService(mail.url, { TOVEK_LAUNCH_TOKEN_SECRET: "e2e-launch-secret" });
  browser = await startBrowser();
  // A private copy, so the stand-in's own log lands in a temporary folder.
  gameDir = mkdtempSync(join(tmpdir(), "tovek-e2e-game-"));
  game = join(gameDir, "Tovek.x86_64");
  copyFileSync(resolve(process.env.TOVEK_BUILD_DIR, "fake-game/Tovek.x86_64"), game);
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await mail?.close();
  if (gameDir) rmSync(gameDir, { recursive: true, force: true });
});

// Stands in for the launcher's native half: the game counts as installed and current, and
// launches succeed (held while `__holdLaunch` is set, until `__releaseLaunch()`).
const fakeBridge = (token) => {
  localStorage.setItem("tovek.session.v2", token);
  window.__TOVEK_DESKTOP__ = true;
  const calls = [];
  Object.defineProperty(window, "__nativeCalls", { value: calls });
  window.webkit = {
    messageHandlers: {
      tovek: {
        async postMessage(message) {
          calls.push(JSON.parse(JSON.stringify(message)));
          if (message.command === "installed_game") {
            return { ok: true, value: { version: "999.0.0", executable: "/games/Tovek.x86_64" } };
          }
          // A current game and launcher: no update dialog comes up.
          if (message.command === "installed_game_version") return { ok: true, value: "999.0.0" };
          if (message.command === "check_launcher_update") return { ok: true, value: null };
          if (message.command === "launch_singleplayer") {
            if (window.__holdLaunch) await new Promise((r) => (window.__releaseLaunch = r));
            return { ok: true, value: null };
          }
          return { ok: false, error: "Not available in this test" };
        },
      },
    },
  };
};

async function newPlayer() {
  counter += 1;
  const email = `solo${Date.now()}${counter}@example.com`;
  const name = `Solo ${counter}`;
  const registered = await callService(service.origin, "/auth/email/register", { email, displayName: name, password });
  assert.equal(registered.status, 200, JSON.stringify(registered.body));
  const code = await mail.codeFor(email);
  const confirmed = await callService(service.origin, "/auth/email/confirm", {
    verificationId: registered.body.verificationId,
    code,
  });
  assert.equal(confirmed.status, 200, JSON.stringify(confirmed.body));
  return { name, token: confirmed.body.token, userId: confirmed.body.user.id };
}

async function openAs(player) {
  context = await browser.newContext();
  await context.addInitScript(statusRecorder);
  await context.addInitScript(fakeBridge, player.token);
  page = await context.newPage();
  page.setDefaultTimeout(deadlineMs);
  await page.goto(`${service.origin}/`);
  await page.getByRole("button", { name: "Log out" }).waitFor();
}

beforeEach(() => {
  context = undefined;
});

afterEach(async () => {
  await context?.close();
});

const launches = () =>
  page.evaluate(() => window.__nativeCalls.filter((c) => c.command === "launch_singleplayer").map((c) => c.args.args));
const statusHistory = () => page.evaluate(() => [...window.__statusHistory]);
const nav = (label) => page.getByRole("navigation").getByRole("button", { name: label, exact: true }).click();

async function nthLaunch(n) {
  return waitFor(async () => (await launches())[n - 1], `launch number ${n}`);
}

/** Plays the launched match with the stand-in game, which reports it to the service. */
async function playWithStandIn(args, winnerTeam) {
  await run(
    game,
    [
      "-singleplayer", "-singleplayerMode", args.mode, "-singlePlayerRounds", args.rounds,
      "-matchId", args.matchId, "-authToken", args.authToken, "-reportUrl", args.reportUrl,
    ],
    {
      cwd: gameDir,
      env: { ...process.env, TOVEK_FAKE_GAME_REPORT_DELAY_MS: "0", TOVEK_FAKE_GAME_WINNER: String(winnerTeam) },
      timeout: 60_000,
    },
  );
}

/** Plays a Hero Survival match as the host's game server would. */
async function hostHeroSurvival(descriptor, reportUrl) {
  await run(
    game,
    [
      "-server", "-address", "127.0.0.1", "-port", "7777", "-transport", "simpleweb",
      "-factions", descriptor.matchFactions, "-teams", descriptor.matchTeams,
      "-matchId", descriptor.matchId, "-authToken", descriptor.token,
      "-singleplayer", "-singleplayerMode", "hero_survival", "-singlePlayerRounds", "10",
      "-reportUrl", reportUrl, "-batchmode", "-nographics",
    ],
    { cwd: gameDir, env: { ...process.env, TOVEK_FAKE_GAME_REPORT_DELAY_MS: "0" }, timeout: 60_000 },
  );
}

async function assertAccessible(view) {
  assert.deepEqual(await seriousAxeViolations(page), [], `accessibility of ${view}`);
}

describe("single player", () => {
  it("Start Lesson launches the Bootcamp; a lost lesson reported after a reload shows the post-game summary", async () => {
    const player = await newPlayer();
    await openAs(player);
    await nav("Bootcamp");
    await page.getByRole("heading", { name: "Tovek Fundamentals" }).waitFor();
    await assertAccessible("Bootcamp");
    await page.getByRole("button", { name: "Start Lesson" }).click();
    const args = await nthLaunch(1);
    assert.deepEqual(
      { ...args, matchId: undefined, authToken: undefined },
      {
        matchId: undefined,
        authToken: undefined,
        playerFaction: "2",
        enemyFaction: "0",
        displayName: player.name,
        mode: "tutorial",
        rounds: "3",
        reportUrl: `${service.origin}/api`,
      },
    );
    await waitFor(
      async () => (await statusHistory()).includes("Tovek Fundamentals launched: 3 rounds, 2 vs 0"),
      "the launched status",
    );

    // The launcher closes during the game; the watch resumes from storage after the reload.
    await page.reload();
    await page.getByRole("button", { name: "Log out" }).waitFor();
    await playWithStandIn(args, 1);
    await page.getByRole("heading", { name: "Team 2 Wins" }).waitFor();
    assert.ok((await statusHistory()).includes("Match complete: Team 2 wins"));
    await page.getByRole("button", { name: "Play Again" }).waitFor();
    await page.getByRole("button", { name: "Back To Single Player" }).waitFor();
    await page.getByText("singleplayer-tutorial · singleplayer · ").waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("tovek.activeMatchId.v1")), null);
    await assertAccessible("Post Game");
  });

  it("a won Bootcamp leads straight into the first campaign run with Western Kingdoms", async () => {
    const player = await newPlayer();
    await openAs(player);
    await nav("Bootcamp");
    await page.getByRole("button", { name: "Start Lesson" }).click();
    await playWithStandIn(await nthLaunch(1), 0);
    const followUp = await nthLaunch(2);
    assert.deepEqual(
      [followUp.playerFaction, followUp.enemyFaction, followUp.rounds, followUp.mode],
      ["4", "0", "13", "campaign"],
    );
    await page.getByTestId("campaign-panel").waitFor();
    assert.ok(
      (await statusHistory()).includes("Bootcamp complete. Launching your first Western Kingdoms single-player run..."),
    );
    assert.equal((await launches()).length, 2);
  });

  it("Launch Campaign ignores a second press; its report fills the leaderboard and the history", async () => {
    const player = await newPlayer();
    await openAs(player);
    const reservations = [];
    const runFetches = [];
    page.on("request", (request) => {
      const url = request.url();
      if (request.method() === "POST" && url.endsWith("/api/single-player/matches")) reservations.push(url);
      if (url.includes("/api/single-player/matches/history") && url.includes("matchId=")) runFetches.push(url);
    });
    await nav("Single Player");
    await page.getByText("No runs reported yet").waitFor();
    await assertAccessible("Single Player");

    await page.evaluate(() => (window.__holdLaunch = true));
    // Two presses before the page can redraw the button.
    await page.evaluate(() => {
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent.includes("Launch Campaign"));
      button.click();
      button.click();
    });
    await page.getByRole("button", { name: "Launching..." }).waitFor();
    // The launch reaches the native half only after its reservation is answered.
    await page.waitForFunction(() => typeof window.__releaseLaunch === "function");
    await page.evaluate(() => window.__releaseLaunch());
    await page.getByRole("button", { name: "Launch Campaign" }).waitFor();
    const args = await nthLaunch(1);
    assert.deepEqual(
      [args.playerFaction, args.enemyFaction, args.rounds, args.mode],
      ["9", "0", "13", "campaign"],
    );
    assert.equal((await launches()).length, 1);
    assert.equal(reservations.length, 1);

    await playWithStandIn(args, 0);
    await page.getByRole("heading", { name: "Team 1 Wins" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Play Again" }).count(), 0);

    await nav("Single Player");
    const row = page.getByTestId("leaderboards-panel").getByRole("button").filter({ hasText: player.name });
    assert.match(await row.textContent(), /^#1/);
    await row.click();
    await page.getByTestId("run-details").getByText("Army investment").waitFor();
    await row.click();
    await row.click();
    await page.getByTestId("run-details").getByText("Victory").waitFor();
    assert.equal(runFetches.length, 1);
    await assertAccessible("Single Player with run details");

    await nav("History");
    const entry = page.getByRole("button").filter({ hasText: player.name }).filter({ hasText: "Tidescale vs Undead" });
    await entry.getByText("Cleared").waitFor();
    await entry.click();
    const details = page.getByTestId("run-details");
    await details.getByText("Round 1", { exact: true }).waitFor();
    await details.getByText(/^Units: \dx /).first().waitFor();
    await assertAccessible("Match History");
  });

  it("a Hero Survival run hosted by the stand-in game shows its boss and level timelines", async () => {
    const player = await newPlayer();
    const reserved = await callService(service.origin, "/single-player/matches", { mode: "hero_survival" }, player.token);
    assert.equal(reserved.status, 200, JSON.stringify(reserved.body));
    const descriptor = reserved.body.launchTokens.find((t) => t.userId === player.userId);
    await hostHeroSurvival(descriptor, `${service.origin}/api`);

    await openAs(player);
    await nav("History");
    await page.getByLabel("History mode").selectOption("hero_survival");
    const entry = page.getByRole("button").filter({ hasText: player.name }).filter({ hasText: "hero run" });
    await entry.getByText(/^Level \d+$/).waitFor();
    await entry.click();
    const details = page.getByTestId("run-details");
    await details.getByText("Route cleared").waitFor();
    await details.getByText("2 boss timestamps recorded").waitFor();
    await details.getByText(/ Bone Colossus defeated at level 3\.$/).waitFor();
    await details.getByText(/ Grave Warden defeated at level 5\.$/).waitFor();
    await details.getByText(/ reached level 2 from wave 1\.$/).waitFor();
    await assertAccessible("Hero Survival run details");
  });
});
