// Custom lobbies and Hero Survival rooms in headless Chromium against the real service: two
// players in two browser contexts, each with a stand-in desktop bridge that records the launches.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { seriousAxeViolations, startBrowser, statusRecorder, waitFor } from "./support.mjs";
import { campaignWin, openPlayer, player, startPlayService } from "./playSupport.mjs";

const host = player("usr_host", "Ada Host");
const guest = player("usr_guest", "Bram Guest");
const solo = player("usr_solo", "Cora Solo");

let service;
let browser;
const opened = [];

before(async () => {
  service = await startPlayService({
    players: [host, guest, solo],
    matches: [campaignWin(host.id), campaignWin(guest.id)],
  });
  browser = await startBrowser();
});

after(async () => {
  for (const p of opened) await p.context.close();
  await browser?.close();
  await service?.stop();
});

async function open(who) {
  const p = await openPlayer(browser, service.origin, who, statusRecorder);
  opened.push(p);
  return p;
}

async function waitStatus(p, text) {
  try {
    await waitFor(async () => (await p.statuses()).includes(text), `the status "${text}"`);
  } catch (error) {
    error.message += `; statuses seen: ${JSON.stringify(await p.statuses())}`;
    throw error;
  }
}

// A successful launch remembers its match; several status texts of one moment may be drawn as one.
const activeMatch = (p) => p.page.evaluate(() => localStorage.getItem("tovek.activeMatchId.v1"));

/** Waits until the page has fetched the lobby list `times` more times. */
async function lobbyPolls(p, times) {
  for (let i = 0; i < times; i += 1) {
    await p.page.waitForResponse((r) => r.url().endsWith("/api/lobbies") && r.request().method() === "GET", {
      timeout: 20_000,
    });
  }
}

/** Picks the `nth` selectable faction other than the current one; answers its id. */
async function pickFaction(p, nth) {
  const select = p.page.getByLabel("Faction", { exact: true });
  const [id, label] = await select.evaluate((element, n) => {
    const open = [...element.options].filter((o) => !o.disabled && o.value !== element.value);
    return [open[n].value, open[n].textContent];
  }, nth);
  await select.selectOption(id);
  // "{index} - {name}" without the access suffix of the option label.
  await waitStatus(p, `Selected ${label.split(" · ")[0]}`);
  return id;
}

describe("custom lobbies", () => {
  it("host and guest enter a started 1v1 with one launch each, the guest without pressing anything", async () => {
    const a = await open(host);
    const b = await open(guest);

    await a.nav("Lobbies");
    assert.deepEqual(await seriousAxeViolations(a.page), []);
    await a.page.getByLabel("Game name").fill("Duel Night");
    await a.page.getByRole("button", { name: "Create Game" }).click();
    await waitStatus(a, "Created Duel Night");
    await a.page.getByRole("heading", { name: "Duel Night" }).waitFor();
    const start = a.page.getByRole("button", { name: "Start And Launch Host" });
    // Alone in a 1v1 and ready (hosts start ready): not startable.
    assert.equal(await a.page.getByLabel("Ready").isChecked(), true);
    assert.equal(await start.isDisabled(), true);
    assert.equal(await a.page.getByTestId("launch-role").textContent(), "Host");
    await a.page.getByLabel("Host address").fill("127.0.0.1:27015");
    assert.equal(await a.page.getByTestId("endpoint").textContent(), "127.0.0.1:27015");
    const hostFaction = await pickFaction(a, 0);
    assert.deepEqual(await seriousAxeViolations(a.page), []);

    await b.nav("Lobbies");
    await b.page.getByRole("button", { name: "Join Duel Night" }).click();
    await waitStatus(b, "Joined Duel Night");
    await b.page.getByRole("heading", { name: "Duel Night" }).waitFor();
    assert.equal(await b.page.getByTestId("launch-role").textContent(), "Client");
    const guestFaction = await pickFaction(b, 1);
    // The box follows the service's record, so it changes once the change is stored.
    const ready = b.page.getByLabel("Ready");
    if (await ready.isChecked()) {
      await ready.click();
      await waitStatus(b, "Not ready");
      await waitFor(async () => !(await ready.isChecked()), "the box to clear");
    }
    await ready.click();
    await waitStatus(b, "Ready");
    await waitFor(() => ready.isChecked(), "the box to tick");
    assert.equal(await b.page.getByRole("button", { name: "Waiting For Host" }).isDisabled(), true);

    // The host's lobby poll brings the guest in; then the start opens.
    await waitFor(async () => !(await start.isDisabled()), "the start button to open for a full lobby");
    await start.click();

    const lobby = (await service.get("/lobbies", host.token)).find((l) => l.name === "Duel Night");
    const [hostLaunch] = await waitFor(async () => {
      const calls = await a.calls("launch_tovek");
      return calls.length > 0 && calls;
    }, "the host's launch");
    const [guestLaunch] = await waitFor(async () => {
      const calls = await b.calls("launch_tovek");
      return calls.length > 0 && calls;
    }, "the guest's automatic launch");

    const descriptor = async (who) => (await service.get(`/lobbies/${lobby.id}/launch`, who.token)).launchToken;
    const [hostDescriptor, guestDescriptor] = [await descriptor(host), await descriptor(guest)];
    const matchId = hostDescriptor.matchId;
    const shared = {
      mode: "tovek", matchId, server: "127.0.0.1:27015", matchFactions: hostDescriptor.matchFactions,
      matchTeams: hostDescriptor.matchTeams, heroTovekStarter: "wand", matchHeroTovekStarters: hostDescriptor.matchHeroTovekStarters || "wand",
      reportUrl: `${service.origin}/api`,
    };
    assert.deepEqual(hostLaunch.args.args, {
      ...shared, role: "host", authToken: hostDescriptor.token, team: "0", faction: hostFaction, displayName: "Ada Host",
    });
    assert.deepEqual(guestLaunch.args.args, {
      ...shared, role: "client", authToken: guestDescriptor.token, team: "1", faction: guestFaction,
      displayName: "Bram Guest",
    });
    assert.notEqual(hostDescriptor.token, guestDescriptor.token);

    await waitStatus(a, `Launch already in progress for ${matchId}`);
    await waitStatus(b, `Joining ${matchId} at 127.0.0.1:27015`);
    // Later polls launch nothing more; the launch is remembered as the active match.
    await Promise.all([lobbyPolls(a, 2), lobbyPolls(b, 2)]);
    assert.equal((await a.calls("launch_tovek")).length, 1);
    assert.equal((await b.calls("launch_tovek")).length, 1);
    for (const p of [a, b]) assert.equal(await activeMatch(p), matchId);
    await b.page.getByRole("button", { name: "Relaunch Game" }).waitFor();
    assert.deepEqual(await seriousAxeViolations(b.page), []);
  });
});

describe("Hero Survival rooms", () => {
  it("a host starts an adventure room for two before it is full, with the chosen hero", async () => {
    const c = await open(solo);
    await c.nav("Hero Survival");
    await c.page.getByRole("heading", { name: "No Hero Survival lobby yet" }).waitFor();
    assert.equal(await c.page.getByTestId("survival-tier").textContent(), "Bronze");
    await c.page.getByLabel("Format").selectOption("duel");
    assert.equal(await c.page.getByLabel("Room name").inputValue(), "Hero Survival Duel");
    await c.page.getByLabel("Format").selectOption("adventure");
    assert.equal(await c.page.getByLabel("Room name").inputValue(), "Hero Survival Adventure");
    await c.page.getByLabel("Heroes").selectOption("2");
    await c.page.getByRole("button", { name: "Create Hero Survival" }).click();
    await waitStatus(c, "Created Hero Survival Adventure");
    await c.page.getByText("1/2 heroes · Adventure 2 · Hero Survival").waitFor();
    await c.page.getByLabel("Hero", { exact: true }).selectOption("bow");
    await waitStatus(c, "Selected Archer");
    await c.page.getByText("Archer · Ready").waitFor();
    assert.deepEqual(await seriousAxeViolations(c.page), []);

    await c.page.getByRole("button", { name: "Start Hero Survival" }).click();
    await waitStatus(c, "Launching Hero Survival Adventure...");
    const [launch] = await waitFor(async () => {
      const calls = await c.calls("launch_tovek");
      return calls.length > 0 && calls;
    }, "the room's launch");
    assert.equal(launch.args.args.mode, "hero_survival");
    assert.equal(launch.args.args.role, "host");
    assert.equal(launch.args.args.heroTovekStarter, "bow");
    assert.equal(launch.args.args.displayName, "Cora Solo");
    await waitFor(async () => (await activeMatch(c)) === launch.args.args.matchId, "the room's match to be active");
    await c.page.getByRole("button", { name: "Relaunch Hero Survival" }).waitFor();
  });
});
