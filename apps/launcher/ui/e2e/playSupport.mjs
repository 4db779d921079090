// What the online-play browser tests share: a service started on a prepared state (players with
// sessions and the practice history their unlocks ask for) and a stand-in desktop bridge that
// records every native command the page sends.

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { writeFileSync } from "node:fs";
import { deadlineMs, startService } from "./support.mjs";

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
export function startPlayService({ players, matches = [] }) {
  return startService(
    undefined,
    { TOVEK_LAUNCH_TOKEN_SECRET: "e2e-launch-secret-not-for-production" },
    { prepare: (database) => writeState(database, players, matches) },
  );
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
