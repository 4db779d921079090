// Screens in an outage of the service and after it, and screens with the longest names a player
// can give, against the real service serving the built interface.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { callService, seriousAxeViolations, startBrowser, startMailStandIn, startService, waitFor } from "./support.mjs";
import { nav, newPlayer, openAs } from "./players.mjs";
import { campaignWin, player, startPlayService } from "./playSupport.mjs";

let mail;
let service;
let browser;
const sessions = [];

before(async () => {
  mail = await startMailStandIn();
  service = await startService(mail.url);
  browser = await startBrowser();
});

after(async () => {
  for (const { context } of sessions) await context.close();
  await browser?.close();
  await service?.stop();
  await mail?.close();
});

async function open(player) {
  const session = await openAs(browser, service.origin, player);
  sessions.push(session);
  await session.page.setViewportSize({ width: 1280, height: 800 });
  return session.page;
}

describe("an outage of the service", () => {
  it("reads as one notice, never as empty lists, and the screens come back by themselves", async () => {
    const player = await newPlayer(service.origin, mail, "Outage Olga");
    const page = await open(player);
    const notice = page.getByTestId("connection-notice");
    const dot = page.getByTestId("presence-dot");
    assert.equal(await dot.getAttribute("aria-label"), "Connected");

    await service.halt();
    try {
      await nav(page, "Friends").click();
      await notice.waitFor();
      assert.equal(await notice.textContent(), "Cannot reach the Tovek service. Retrying...");
      assert.equal(await dot.getAttribute("aria-label"), "Not connected");
      await page.getByText("Friends cannot be loaded right now.").waitFor();
      assert.equal(await page.getByText("No accepted friends yet.").count(), 0);
      assert.equal(await page.getByText("The camp has room.").count(), 0);
      assert.deepEqual(await seriousAxeViolations(page), []);

      await nav(page, "Chat").click();
      await page.getByText("Chat threads cannot be loaded right now.").waitFor();
      assert.equal(await page.getByText("No chat threads yet.").count(), 0);

      await nav(page, "Shop").click();
      await page.getByTestId("packs-unavailable").waitFor();
      const body = await page.locator("body").textContent();
      assert.doesNotMatch(body, /Load failed|Failed to fetch/);
    } finally {
      await service.start();
    }

    // Nobody touches anything: the notice goes, the dot turns, the packs load.
    await waitFor(async () => (await notice.count()) === 0, "the notice to go");
    assert.equal(await dot.getAttribute("aria-label"), "Connected");
    await page.getByRole("button", { name: /1,200 Crowns/ }).waitFor();
    await nav(page, "Chat").click();
    await page.getByRole("list", { name: "Chat threads" }).getByRole("button").first().waitFor();
  });
});

describe("long names", () => {
  const longName = "W".repeat(40);
  const host = player("usr_long_host", longName);
  const viewer = player("usr_long_viewer", "Viewer");
  let named;
  before(async () => {
    named = await startPlayService({ players: [host, viewer], matches: [campaignWin(host.id)] });
  });
  after(async () => {
    await named?.stop();
  });

  it("are cut with an ellipsis and given whole in the title, and no screen grows wider than the window", async () => {
    const lobbyName = "M".repeat(64);
    const created = await callService(named.origin, "/lobbies",
      { name: lobbyName, size: 1, privacy: "public", mapId: "forest-basin" }, host.token);
    assert.equal(created.status, 200, JSON.stringify(created.body));

    const openNamed = async (who) => {
      const session = await openAs(browser, named.origin, who);
      sessions.push(session);
      await session.page.setViewportSize({ width: 1280, height: 800 });
      return session.page;
    };
    const page = await openNamed(viewer);
    const noSideways = async () => page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);

    await nav(page, "Lobbies").click();
    const cell = page.locator(`[data-lobby-id="${created.body.id}"] .lobby-name`);
    await cell.waitFor();
    assert.equal(await cell.getAttribute("title"), lobbyName);
    const fits = await page.evaluate(() => {
      const table = document.querySelector(".lobby-table");
      return table.scrollWidth <= table.parentElement.clientWidth;
    });
    assert.equal(fits, true, "the lobby table stays inside its panel");
    assert.equal(await cell.evaluate((el) => getComputedStyle(el).textOverflow), "ellipsis");
    assert.equal(await cell.evaluate((el) => el.scrollWidth > el.clientWidth), true);
    assert.equal(await noSideways(), true);
    // Its action stays on screen and usable.
    const join = page.getByRole("button", { name: `Join ${lobbyName}` });
    assert.equal(await join.isVisible(), true);
    const box = await join.boundingBox();
    assert.ok(box.x + box.width <= 1280, JSON.stringify(box));

    // The host's own window: the header's name chip is cut too.
    const hostPage = await openNamed(host);
    const chip = hostPage.getByTestId("profile-chip");
    assert.equal(await chip.getAttribute("title"), longName);
    const chipBox = await chip.boundingBox();
    assert.ok(chipBox.x + chipBox.width <= 1280, JSON.stringify(chipBox));
    assert.equal(await hostPage.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
    const status = await hostPage.getByTestId("status-line").boundingBox();
    assert.ok(status.x + status.width <= 1280, JSON.stringify(status));
    assert.deepEqual(await seriousAxeViolations(page), []);
  });
});
