// Helpers of the social and shop journeys: players registered through the service's own routes,
// a browser context per player already holding its session, and the local payment stand-in with
// a relay that counts the webhook deliveries it passes on to the service.

import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { resolve } from "node:path";
import { callService, deadlineMs, statusRecorder, waitFor } from "./support.mjs";

const password = "battle4Ever";
let counter = 0;

/** Registers and confirms a new e-mail player; answers { token, user, email }. */
export async function newPlayer(origin, mail, displayName) {
  counter += 1;
  const email = `social${Date.now()}${counter}@example.com`;
  const registered = await callService(origin, "/auth/email/register", { email, displayName, password });
  if (registered.status !== 200) throw new Error(`register failed: ${JSON.stringify(registered.body)}`);
  const code = await mail.codeFor(email);
  const confirmed = await callService(origin, "/auth/email/confirm", {
    verificationId: registered.body.verificationId,
    code,
  });
  if (confirmed.status !== 200) throw new Error(`confirm failed: ${JSON.stringify(confirmed.body)}`);
  return { token: confirmed.body.token, user: confirmed.body.user, email };
}

/** A browser context signed in as `player`, with its page on the interface. */
export async function openAs(browser, origin, player) {
  const context = await browser.newContext();
  await context.addInitScript(statusRecorder);
  await context.addInitScript((token) => {
    if (!sessionStorage.getItem("seeded")) {
      localStorage.setItem("tovek.session.v2", token);
      sessionStorage.setItem("seeded", "1");
    }
  }, player.token);
  const page = await context.newPage();
  page.setDefaultTimeout(deadlineMs);
  await page.goto(`${origin}/`);
  await page.getByRole("button", { name: "Log out" }).waitFor();
  return { context, page };
}

export function nav(page, label) {
  return page.getByRole("navigation", { name: "Views" }).getByRole("button", { name: label, exact: true });
}

export const statusText = (page) => page.getByTestId("status-line").textContent();

export async function waitForStatus(page, expected) {
  return waitFor(async () => (await statusText(page)) === expected || undefined, `status "${expected}"`);
}

/** GET on the service with a session token. */
export async function getFromService(origin, path, token) {
  const response = await fetch(`${origin}/api${path}`, { headers: { authorization: `Bearer ${token}` } });
  return response.json();
}

/** Passes webhook deliveries on to `target` once it is set, remembering each answer. */
export async function startWebhookRelay() {
  const deliveries = [];
  const relay = { target: "", deliveries };
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", async () => {
      try {
        const answer = await fetch(relay.target, {
          method: "POST",
          headers: {
            "content-type": request.headers["content-type"] ?? "application/json",
            "stripe-signature": request.headers["stripe-signature"] ?? "",
          },
          body: Buffer.concat(chunks),
        });
        const body = await answer.text();
        deliveries.push({ status: answer.status, body });
        response.writeHead(answer.status, { "content-type": "application/json" }).end(body);
      } catch (error) {
        deliveries.push({ status: 0, body: String(error) });
        response.writeHead(502).end();
      }
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  relay.url = `http://127.0.0.1:${server.address().port}/stripe/webhook`;
  relay.close = () => new Promise((r) => server.close(r));
  return relay;
}

/** Starts build/tools/payment-standin on a free port; resolves with its base address. */
export async function startPaymentStandIn({ key, webhookSecret, webhookUrl, deliveries = 1 }) {
  const binary = resolve(process.env.TOVEK_BUILD_DIR ?? "", "tools/payment-standin");
  if (!existsSync(binary)) throw new Error(`missing build output: ${binary}`);
  const child = spawn(
    binary,
    ["--listen", "127.0.0.1:0", "--webhook", webhookUrl, "--deliveries", String(deliveries)],
    { env: { ...process.env, STRIPE_SECRET_KEY: key, STRIPE_WEBHOOK_SECRET: webhookSecret }, stdio: ["ignore", "pipe", "pipe"] },
  );
  let output = "";
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`payment stand-in did not start:\n${output}`)), deadlineMs);
    const onData = (chunk) => {
      output += chunk;
      const match = output.match(/listening on (http:\/\/\S+)/);
      if (match) {
        clearTimeout(timer);
        resolveUrl(match[1]);
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    child.on("exit", (code) => reject(new Error(`payment stand-in exited with ${code}:\n${output}`)));
  });
  return {
    url,
    output: () => output,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await exited;
      }
    },
  };
}
