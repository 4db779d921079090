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

  it("inside the desktop shell a crown checkout opens in the browser through the native command, and says so when it cannot", async () => {
    const player = await newPlayer(service.origin, mail, "Desktop Buyer");
    const context = await browser.newContext();
    contexts.push(context);
    // The shell's flag and a bridge with a current game and no launcher update; what the page
    // sends is recorded, and the first outside address is taken by the desktop, the next not.
    await context.addInitScript((token) => {
      Object.defineProperty(window, "__TOVEK_DESKTOP__", { value: true });
      const answers = {
        installed_game: { version: "999.0.0", executable: "game" },
        installed_game_version: "999.0.0",
        launcher_version: "999.0.0",
        launcher_log_path: "launcher.log",
      };
      window.__sent = [];
      let opens = 0;
      const postMessage = async (message) => {
        window.__sent.push(message);
        if (message.command === "open_external_url") return { ok: true, value: opens++ === 0 };
        return { ok: true, value: answers[message.command] ?? null };
      };
      window.webkit = { messageHandlers: { tovek: { postMessage } } };
      window.__windowOpened = 0;
      window.open = () => {
        window.__windowOpened += 1;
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
    const opened = async () => (await page.evaluate(() => window.__sent)).filter((m) => m.command === "open_external_url");
    assert.equal((await opened()).length, 1);
    assert.match((await opened())[0].args.url, new RegExp(`^${payments.url}/`));
    assert.equal(await page.evaluate(() => window.__windowOpened), 0);
    assert.equal(page.url(), start);
    assert.equal(await page.getByRole("button", { name: /1,200 Crowns/ }).isDisabled(), false);

    // The desktop takes nothing the second time: the page says so and offers the address to copy.
    await page.getByRole("button", { name: /1,200 Crowns/ }).click();
    await waitForStatus(page, "Could not open your browser. Open the checkout address below to pay.");
    const address = page.getByLabel("Could not open your browser. Open the checkout address below to pay.");
    assert.equal(await address.inputValue(), (await opened())[1].args.url);
    assert.deepEqual(await seriousAxeViolations(page), []);

    // Coming back to the window after paying elsewhere reads the wallet again.
    const before = await crownsOf(player.token);
    const checkoutPage = new URL((await opened())[0].args.url);
    const paid = await fetch(`${checkoutPage.origin}${checkoutPage.pathname}/pay`, { method: "POST", redirect: "manual" });
    assert.ok(paid.status < 400, String(paid.status));
    await waitFor(async () => (await crownsOf(player.token)) === before + 1200, "the webhook's crowns");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await waitFor(
      async () => (await page.getByTestId("shop-wallet").textContent()).trim() === `${before + 1200} crowns`,
      "the wallet read again on focus",
    );
    // Paid: the address to copy is no longer shown.
    await waitFor(async () => (await address.count()) === 0, "the checkout address hidden once its crowns arrived");
  });

  it("what one player owns is never shown to the next player in the same window", async () => {
    // Ann owns a faction Bob does not: crowns paid on the stand-in, then the faction bought.
    const ann = await newPlayer(service.origin, mail, "Owner Ann");
    const bob = await newPlayer(service.origin, mail, "Newcomer Bob");
    const started = await callService(service.origin, "/store/crowns/checkout", { packId: "crowns_1200", returnOrigin: service.origin }, ann.token);
    assert.equal(started.status, 200, JSON.stringify(started.body));
    const before = await crownsOf(ann.token);
    const paid = await fetch(`${started.body.url}/pay`, { method: "POST", redirect: "manual" });
    assert.ok(paid.status < 400, String(paid.status));
    await waitFor(async () => (await crownsOf(ann.token)) >= before + 1200, "Ann's crowns");
    const forSale = (await getFromService(service.origin, "/factions", ann.token)).find((f) => f.access?.purchasable);
    const bought = await callService(service.origin, `/store/factions/${encodeURIComponent(forSale.id)}/buy`, {}, ann.token);
    assert.equal(bought.status, 200, JSON.stringify(bought.body));

    const page = await open(ann);
    const card = page.locator(`[data-faction="${forSale.id}"]`);
    const shows = async (text) =>
      waitFor(async () => (await card.textContent()).includes(text), `the card to show ${text}`);
    await nav(page, "Shop").click();
    await shows("Playable");

    // Bob logs in on the same window: the faction is for sale to him.
    await page.getByRole("button", { name: "Log out" }).click();
    await page.getByRole("tab", { name: "Log in" }).click();
    await page.getByLabel("Email").fill(bob.email);
    await page.getByLabel("Password", { exact: true }).fill("battle4Ever");
    await page.getByRole("button", { name: "Log In" }).click();
    await page.getByRole("button", { name: "Log out" }).waitFor();
    await nav(page, "Shop").click();
    await shows("1000 crowns");
    assert.doesNotMatch(await card.textContent(), /Playable/);
    await page.getByTestId("faction-detail").getByRole("button", { name: /Buy 1000 crowns|Owned/ }).waitFor();

    // And back: Ann sees hers as owned again.
    await page.getByRole("button", { name: "Log out" }).click();
    await page.getByLabel("Email").fill(ann.email);
    await page.getByLabel("Password", { exact: true }).fill("battle4Ever");
    await page.getByRole("button", { name: "Log In" }).click();
    await page.getByRole("button", { name: "Log out" }).waitFor();
    await nav(page, "Shop").click();
    await shows("Playable");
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
