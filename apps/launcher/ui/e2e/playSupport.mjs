// What the online-play browser tests share: a service started on a prepared state (players with
// sessions and the practice history their unlocks ask for) and a stand-in desktop bridge that
// records every native command the page sends.

import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { deadlineMs } from "./support.mjs";

const stamp = "2026-01-01T00:00:00.000Z";
export const sessionKey = "tovek.session.v2";

/** A player with a session token of its own. */
export function player(id, displayName) {
  return { id, displayName, token: `tovek_e2e_${id}_token` };
}

/** A won campaign run to stage 3: opens the 1v1 quickplay size. */
export function campaignWin(userId, n = 0) {
  return {
    id: `match_camp_${userId}_${n}`, kind: "singleplayer", singlePlayerMode: "campaign", status: "completed",
    createdAt: stamp, completedAt: stamp, winnerTeam: 0,
    participants: [{ userId, team: 0, factionId: "tidescale" }],
    report: { finalScore: { team0: 3 }, winnerTeam: 0 },
  };
}

/** A won custom 1v1 against a practice partner: three of them open ranked duels. */
export function duelWin(userId, n) {
  return {
    id: `match_duel_${userId}_${n}`, kind: "custom", mapId: "forest-basin", status: "completed",
    createdAt: stamp, completedAt: stamp, winnerTeam: 0,
    participants: [
      { userId, team: 0, factionId: "tidescale" },
      { userId: `practice-partner-${n}`, team: 1, factionId: "tidescale" },
    ],
  };
}

const sha256 = (text) => createHash("sha256").update(text).digest("hex");

function writeState(path, players, matches) {
  const snapshot = {
    users: players.map((p) => [p.id, {
      id: p.id, email: `${p.id}@example.test`, emailVerified: true, steamId: null, authProviders: ["email"],
      displayName: p.displayName, createdAt: stamp,
    }]),
    sessions: players.map((p) => [sha256(p.token), { userId: p.id, createdAt: stamp, expiresAt: "2999-01-01T00:00:00.000Z" }]),
    matches: matches.map((m) => [m.id, m]),
  };
  const sqlFile = `${path}.sql`;
  const text = JSON.stringify(snapshot).replaceAll("'", "''");
  writeFileSync(sqlFile,
    "create table if not exists tovek_state (key text primary key, value text not null, updated_at text not null);\n" +
    `insert into tovek_state (key, value, updated_at) values ('tovek-state-v2', '${text}', '${stamp}');\n`);
  execFileSync("sqlite3", [path, `.read ${sqlFile}`]);
}

/** The real service on a free port over a prepared state; launches are signed with a test secret. */
export async function startPlayService({ players, matches = [] }) {
  const buildDir = process.env.TOVEK_BUILD_DIR;
  if (!buildDir) throw new Error("TOVEK_BUILD_DIR must name the CMake build folder");
  const service = resolve(buildDir, "backend/tovek-service");
  const assets = resolve(buildDir, "apps/launcher/ui-dist");
  for (const path of [service, join(assets, "index.html")]) {
    if (!existsSync(path)) throw new Error(`missing build output: ${path}`);
  }
  const dataDir = mkdtempSync(join(tmpdir(), "tovek-e2e-play-"));
  const database = join(dataDir, "tovek.db");
  writeState(database, players, matches);
  const child = spawn(service, [], {
    cwd: dataDir,
    env: {
      ...process.env,
      TOVEK_LISTEN: "127.0.0.1:0",
      TOVEK_DATABASE: `sqlite:${database}`,
      TOVEK_ASSETS_DIR: assets,
      TOVEK_LAUNCH_TOKEN_SECRET: "e2e-launch-secret-not-for-production",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const origin = await new Promise((resolveOrigin, reject) => {
    const timer = setTimeout(() => reject(new Error(`service did not start:\n${output}`)), deadlineMs);
    const onData = (chunk) => {
      output += chunk;
      const match = output.match(/listening on (http:\/\/[^\s]+)/);
      if (match) {
        clearTimeout(timer);
        resolveOrigin(match[1].replace(/\/$/, ""));
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`service exited with ${code}:\n${output}`));
    });
  });
  return {
    origin,
    /** GET on the service as a player. */
    async get(path, token) {
      const response = await fetch(`${origin}/api${path}`, { headers: { authorization: `Bearer ${token}` } });
      return response.json();
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/**
 * Page script: the desktop flag and a `tovek` message handler that records each command in
 * `window.__nativeCalls` and answers as an installed, current game would.
 */
export function fakeDesktopBridge({ token }) {
  localStorage.setItem("tovek.session.v2", token);
  const calls = [];
  Object.defineProperty(window, "__nativeCalls", { value: calls });
  window.__TOVEK_DESKTOP__ = true;
  const answers = {
    installed_game: { version: "99.0.0", executable: "/games/tovek/Tovek.x86_64" },
    installed_game_version: "99.0.0",
    launcher_version: "0.2.3",
    launcher_log_path: "/logs/launcher.log",
  };
  window.webkit = {
    messageHandlers: {
      tovek: {
        async postMessage({ command, args }) {
          calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
          return { ok: true, value: answers[command] ?? null };
        },
      },
    },
  };
}

/** A signed-in page of one player in a context of its own, with the recording bridge. */
export async function openPlayer(browser, origin, who, statusRecorder) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  await context.addInitScript(statusRecorder);
  await context.addInitScript(fakeDesktopBridge, { token: who.token });
  const page = await context.newPage();
  page.setDefaultTimeout(deadlineMs);
  await page.goto(`${origin}/`);
  await page.getByRole("button", { name: "Log out" }).waitFor();
  return {
    context,
    page,
    calls: (command) => page.evaluate((c) => window.__nativeCalls.filter((x) => x.command === c), command),
    statuses: () => page.evaluate(() => [...window.__statusHistory]),
    nav: (label) => page.getByRole("navigation", { name: "Views" }).getByRole("button", { name: label, exact: true }).click(),
  };
}
