// The economy screens against the real service: a crown pack bought on the local payment
// stand-in (whose webhook is delivered twice), a faction bought with crowns, and quests and
// achievements moved by a match report.

import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { after, before, describe, it } from "node:test";
import { callService, seriousAxeViolations, startBrowser, startMailStandIn, startService, waitFor } from "./support.mjs";
import {
  getFromService, nav, newPlayer, openAs, startPaymentStandIn, startWebhookRelay, waitForStatus,
} from "./players.mjs";

const key = `sk_test_${randomBytes(12).toString("hex")}`;
const webhookSecret = `whsec_${randomBytes(12).toString("hex")}`;

let mail;
let relay;
let payments;
let service;
let browser;
const contexts = [];

before(async () => {
  mail = await startMailStandIn();
  relay = await startWebhookRelay();
  payments = await startPaymentStandIn({ key, webhookSecret, webhookUrl: relay.url, deliveries: 2 });
  service = await startService(mail.url, {
    STRIPE_SECRET_KEY: key,
    STRIPE_WEBHOOK_SECRET: webhookSecret,
    TOVEK_STRIPE_API_URL: payments.url,
    TOVEK_LAUNCH_TOKEN_SECRET: randomBytes(32).toString("hex"),
  });
  relay.target = `${service.origin}/stripe/webhook`;
  browser = await startBrowser();
});

after(async () => {
  for (const context of contexts) await context.close();
  await browser?.close();
  await service?.stop();
  await payments?.stop();
  await relay?.close();
  await mail?.close();
});

async function open(player) {
  const { context, page } = await openAs(browser, service.origin, player);
  contexts.push(context);
  return page;
}

const crownsOf = async (token) => (await getFromService(service.origin, "/me/profile", token)).progression.wallet.softCurrency;

describe("shop", () => {
  it("a crown pack paid on the stand-in credits once though the webhook comes twice; crowns then buy a faction", async () => {
    const player = await newPlayer(service.origin, mail, "Buyer");
    const page = await open(player);
    await nav(page, "Shop").click();
    const pack = page.getByRole("button", { name: /1,200 Crowns/ });
    await pack.waitFor();
    assert.match(await pack.textContent(), /\$9\.99/);
    assert.deepEqual(await seriousAxeViolations(page), []);
    const before = await crownsOf(player.token);
    await waitFor(async () => (await page.getByTestId("shop-wallet").textContent()).trim() === `${before} crowns`, "the wallet");

    // Leaving the checkout page by its cancel link comes back to the Shop with a clean address.
    await pack.click();
    await page.getByRole("link", { name: "Cancel and return" }).click();
    await waitForStatus(page, "Crown purchase canceled.");
    assert.equal(new URL(page.url()).search, "");
    await page.getByRole("heading", { name: "Choose Your Army" }).waitFor();

    // Paying: the stand-in signs and delivers the event twice, then returns to the interface.
    await page.getByRole("button", { name: /1,200 Crowns/ }).click();
    await page.getByRole("button", { name: "Pay $9.99" }).click();
    await waitForStatus(page, `Crowns refreshed: ${before + 1200} available.`);
    assert.equal(new URL(page.url()).search, "");
    await page.getByRole("heading", { name: "Choose Your Army" }).waitFor();
    assert.deepEqual(relay.deliveries.map((d) => d.status), [200, 200]);
    assert.equal(await crownsOf(player.token), before + 1200);

    // The default selection is a faction for sale; buying it moves the wallet and the access.
    const detail = page.getByTestId("faction-detail");
    const name = (await detail.getByRole("heading", { level: 2 }).textContent()).trim();
    const factions = await getFromService(service.origin, "/factions", player.token);
    const faction = factions.find((f) => f.name === name);
    assert.equal(faction.access.owned, false);
    await detail.getByRole("button", { name: "Buy 1000 crowns" }).click();
    await waitForStatus(page, `${faction.index} - ${faction.name} unlocked permanently`);
    await waitFor(
      async () => (await page.getByTestId("shop-wallet").textContent()).trim() === `${before + 200} crowns`,
      "the wallet after the purchase",
    );
    await detail.getByRole("button", { name: "Owned" }).waitFor();
    assert.equal(await detail.getByRole("button", { name: "Owned" }).isDisabled(), true);
    const card = page.locator(`[data-faction="${faction.id}"]`);
    assert.match(await card.textContent(), /Playable/);
    const after = await getFromService(service.origin, "/factions", player.token);
    assert.equal(after.find((f) => f.id === faction.id).access.owned, true);
    assert.equal(await crownsOf(player.token), before + 200);

    // The service refuses cash purchases for now; its message reaches the status line.
    const other = page.getByRole("list", { name: "Factions" }).getByRole("button").filter({ hasText: "1000 crowns" }).first();
    await other.click();
    await detail.getByRole("button", { name: "Cash" }).click();
    await waitForStatus(page, "Steam Wallet purchases are not enabled yet.");
    assert.equal(await crownsOf(player.token), before + 200);
  });

  it("inside the desktop shell a crown checkout opens in the browser and the launcher's page stays", async () => {
    const player = await newPlayer(service.origin, mail, "Desktop Buyer");
    const context = await browser.newContext();
    contexts.push(context);
    // The shell's flag and a bridge that answers nothing useful; window.open is recorded.
    await context.addInitScript((token) => {
      Object.defineProperty(window, "__TOVEK_DESKTOP__", { value: true });
      window.webkit = { messageHandlers: { tovek: { postMessage: async () => ({ ok: false, error: "stand-in" }) } } };
      window.__opened = [];
      window.open = (...args) => {
        window.__opened.push(args);
        return null;
      };
      localStorage.setItem("tovek.session.v2", token);
    }, player.token);
    const page = await context.newPage();
    await page.goto(`${service.origin}/`);
    await nav(page, "Shop").click();
    const start = page.url();
    await page.getByRole("button", { name: /1,200 Crowns/ }).click();
    await waitForStatus(page, "Checkout opened in your browser. Your crowns arrive once the payment is complete.");
    const opened = await page.evaluate(() => window.__opened);
    assert.equal(opened.length, 1);
    assert.match(opened[0][0], new RegExp(`^${payments.url}/`));
    assert.deepEqual(opened[0].slice(1), ["_blank", "noopener,noreferrer"]);
    assert.equal(page.url(), start);
    assert.equal(await page.getByRole("button", { name: /1,200 Crowns/ }).isDisabled(), false);
  });

  it("a stranger's checkout return without a session shows the cancel note and keeps other query text", async () => {
    const context = await browser.newContext();
    contexts.push(context);
    const page = await context.newPage();
    await page.goto(`${service.origin}/?keep=1&stripe=cancel&session_id=cs_x#top`);
    await waitFor(async () => (await page.getByTestId("status-line").textContent()) === "Crown purchase canceled.", "the note");
    const url = new URL(page.url());
    assert.equal(`${url.search}${url.hash}`, "?keep=1#top");
  });
});

describe("rewards", () => {
  it("quests and achievements move after a match report", async () => {
    const player = await newPlayer(service.origin, mail, "Quester");
    const page = await open(player);
    await nav(page, "Rewards").click();
    const quest = page.locator('[data-reward="daily-play-two"]');
    await quest.getByText("0/2").waitFor();
    await quest.getByText("Play matches").waitFor();
    await page.getByText("Complete achievements to earn badges and crown payouts.").waitFor();
    assert.deepEqual(await seriousAxeViolations(page), []);

    const reserved = await callService(service.origin, "/single-player/matches", { roundsToWin: 3 }, player.token);
    assert.equal(reserved.status, 200, JSON.stringify(reserved.body));
    const matchId = reserved.body.match.id;
    const hostToken = reserved.body.launchTokens[0].token;
    const report = await callService(
      service.origin,
      `/game-server/matches/${matchId}/report`,
      {
        schemaVersion: 1, matchId, winnerTeam: 0, rounds: [],
        players: reserved.body.match.participants.map((p) => ({ userId: p.userId, team: p.team, totals: {} })),
      },
      hostToken,
    );
    assert.equal(report.status, 200, JSON.stringify(report.body));

    await page.reload();
    await nav(page, "Rewards").click();
    await quest.getByText("1/2").waitFor();
    await page.locator('[data-reward="daily-win-one"]').getByText("Complete").waitFor();
    await page.getByText("2 achievements unlocked").waitFor();
    await page.getByRole("tab", { name: "Achievements" }).click();
    await page.locator('[data-reward="first-win"]').getByText("Complete").waitFor();
    await page.getByRole("list", { name: "Badges" }).getByText("First Victory").waitFor();
  });
});
