// The pieces every browser test needs: the real service serving the built interface, a local
// stand-in for the e-mail API that keeps the verification codes it is asked to send, and headless
// Chromium.

import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { recordFileForService } from "./golden.mjs";

export const deadlineMs = 20_000;

/** Polls `check` until it returns a value other than undefined/false, or fails after the deadline. */
export async function waitFor(check, what, timeoutMs = deadlineMs) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > until) {
      throw new Error(`Timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Stand-in for the e-mail API: accepts POST /emails and remembers each message. */
export async function startMailStandIn() {
  const messages = [];
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      if (request.method === "POST" && request.url === "/emails") {
        try {
          messages.push(JSON.parse(body));
        } catch {
          // Keep serving; the test will notice the missing message.
        }
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify({ id: `mail_${messages.length}` }));
        return;
      }
      response.writeHead(404).end();
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    messages,
    /** The latest six-digit code sent to this address. */
    async codeFor(address) {
      return waitFor(() => {
        const sent = messages.filter((m) => Array.isArray(m.to) && m.to.includes(address.toLowerCase()));
        const match = sent.at(-1)?.text?.match(/\b(\d{6})\b/);
        return match?.[1];
      }, `a verification code for ${address}`);
    },
    close: () => new Promise((r) => server.close(r)),
  };
}

function buildPaths() {
  const buildDir = process.env.TOVEK_BUILD_DIR;
  if (!buildDir) throw new Error("TOVEK_BUILD_DIR must name the CMake build folder");
  const service = resolve(buildDir, "backend/tovek-service");
  const assets = resolve(buildDir, "apps/launcher/ui-dist");
  for (const path of [service, join(assets, "index.html")]) {
    if (!existsSync(path)) throw new Error(`missing build output: ${path}`);
  }
  return { service, assets };
}

/**
 * Starts the real service on a free port with a fresh database; resolves once it listens.
 * `mailUrl` (optional) is the e-mail stand-in; `extraEnv` adds settings (outside-service
 * addresses, keys); `prepare(databasePath)` may write a stored state before the service starts.
 */
export async function startService(mailUrl, extraEnv = {}, { prepare } = {}) {
  const { service, assets } = buildPaths();
  const dataDir = mkdtempSync(join(tmpdir(), "tovek-e2e-"));
  const database = join(dataDir, "tovek.db");
  if (prepare) prepare(database);
  const mail = mailUrl ? { RESEND_API_KEY: "e2e-local-key", TOVEK_RESEND_API_URL: mailUrl } : {};
  // What the service answers goes to the golden record of the run (see golden.mjs).
  const recordFile = recordFileForService();
  const record = recordFile ? { TOVEK_GOLDEN_RECORD: recordFile } : {};
  const spawnService = (listen) => {
    const child = spawn(service, [], {
      cwd: dataDir,
      env: {
        ...process.env,
        TOVEK_LISTEN: listen,
        TOVEK_DATABASE: `sqlite:${database}`,
        TOVEK_ASSETS_DIR: assets,
        ...mail,
        ...extraEnv,
        ...record,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    const origin = new Promise((resolveOrigin, reject) => {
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
    return { child, origin };
  };
  const ended = async (child) => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await exited;
  };
  let running = spawnService("127.0.0.1:0");
  const origin = await running.origin;
  return {
    origin,
    /** GET on the service as a player. */
    async get(path, token) {
      const response = await fetch(`${origin}/api${path}`, { headers: { authorization: `Bearer ${token}` } });
      return response.json();
    },
    /** Ends the service (an outage); its state and address stay for start(). */
    async halt() {
      await ended(running.child);
    },
    /** Starts the halted service again on the same address over the same database. */
    async start() {
      running = spawnService(new URL(origin).host);
      await running.origin;
    },
    async stop() {
      await ended(running.child);
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export async function startBrowser() {
  return chromium.launch({
    executablePath: process.env.TOVEK_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}

/** Records every text the status line shows, so a message replaced at once is still seen. */
export const statusRecorder = () => {
  const seen = [];
  Object.defineProperty(window, "__statusHistory", { value: seen });
  const observer = new MutationObserver(() => {
    const text = document.querySelector('[data-testid="status-line"]')?.textContent ?? null;
    if (text !== null && seen.at(-1) !== text) seen.push(text);
  });
  document.addEventListener("DOMContentLoaded", () =>
    observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true }),
  );
};

/** POSTs to the service; answers { status, body }. */
export async function callService(origin, path, body, token) {
  const response = await fetch(`${origin}/api${path}`, {
    method: "POST",
    headers: { "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body ?? {}),
  });
  let parsed = null;
  try {
    parsed = await response.json();
  } catch {
    // Not every answer is JSON.
  }
  return { status: response.status, body: parsed };
}

/** Runs axe-core in the page; the ids of serious and critical violations (none is the goal). */
export async function seriousAxeViolations(page) {
  const { createRequire } = await import("node:module");
  await page.addScriptTag({ path: createRequire(import.meta.url).resolve("axe-core/axe.min.js") });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}
