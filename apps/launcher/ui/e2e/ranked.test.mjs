// The ranked queue screen in headless Chromium against the real service: two eligible players are
// matched in the duel queue and walk the match through to the launch; a newcomer sees what is missing.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { seriousAxeViolations, startBrowser, statusRecorder, waitFor } from "./support.mjs";
import { duelWin, openPlayer, player, startPlayService } from "./playSupport.mjs";

const first = player("usr_rank_a", "Ansel Ranked");
const second = player("usr_rank_b", "Beatrix Ranked");
const rookie = player("usr_rookie", "Rolf Rookie");

let service;
let browser;
const opened = [];

before(async () => {
  service = await startPlayService({
    players: [first, second, rookie],
    matches: [0, 1, 2].flatMap((n) => [duelWin(first.id, n), duelWin(second.id, n)]),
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
  await p.nav("Ranked");
  await p.page.getByRole("heading", { name: "Ranked Queues" }).waitFor();
  return p;
}

async function waitStatus(p, pattern) {
  const matches = (s) => (typeof pattern === "string" ? s === pattern : pattern.test(s));
  try {
    return await waitFor(async () => (await p.statuses()).find(matches), `the status ${pattern}`);
  } catch (error) {
    error.message += `; statuses seen: ${JSON.stringify(await p.statuses())}`;
    throw error;
  }
}

const duelCard = (p) => p.page.getByRole("article", { name: "Ranked Duel" });

describe("ranked queues", () => {
  it("two eligible players are matched, accept, lock factions and both launch", async () => {
    const a = await open(first);
    const b = await open(second);
    assert.deepEqual(await seriousAxeViolations(a.page), []);
    assert.equal(await a.page.getByText("No team picking").count(), 1);
    // The survival rating is earned in rooms, never queued here.
    const survival = a.page.getByRole("article", { name: "Hero Survival" }).getByRole("button");
    assert.equal(await survival.textContent(), "Play From Hero Survival");
    assert.equal(await survival.isDisabled(), true);

    await duelCard(a).getByRole("button", { name: "Queue" }).click();
    await waitStatus(a, "Queued for Ranked Duel");
    await duelCard(a).getByText("Searching", { exact: true }).waitFor();
    // While searching, every other queue is closed to this player.
    const solo3 = a.page.getByRole("article", { name: "Ranked 3v3 Solo" }).getByRole("button");
    assert.equal(await solo3.isDisabled(), true);

    await duelCard(b).getByRole("button", { name: "Queue" }).click();
    const found = await waitStatus(b, /^Match found: /);
    const rankedMatchId = found.slice("Match found: ".length);

    for (const p of [a, b]) {
      await duelCard(p).getByText("Match found", { exact: true }).waitFor();
      await duelCard(p).getByRole("button", { name: "Accept" }).click();
      await waitStatus(p, "Ranked match accepted");
    }
    // The first player heard of the match from the poll, and the desktop was asked for attention.
    const attention = await a.calls("request_attention");
    assert.equal(attention.length, 1);
    assert.equal(attention[0].args.title, "Ranked match found");

    for (const p of [a, b]) {
      await duelCard(p).getByText("Faction select", { exact: true }).waitFor();
      const select = duelCard(p).getByLabel("Ranked faction");
      const choice = await select.evaluate((el) => [...el.options].find((o) => !o.disabled).value);
      await select.selectOption(choice);
      await duelCard(p).getByRole("button", { name: "Lock faction" }).click();
      await waitStatus(p, /^Faction locked: /);
    }
    assert.deepEqual(await seriousAxeViolations(b.page), []);

    const launches = [];
    for (const p of [a, b]) {
      await duelCard(p).getByText("Ready to launch", { exact: true }).waitFor();
      await duelCard(p).getByRole("button", { name: "Launch ranked" }).click();
      launches.push(
        await waitFor(async () => (await p.calls("launch_tovek"))[0]?.args.args, "the ranked launch"),
      );
    }
    const [hostArgs, clientArgs] = launches;
    assert.equal(hostArgs.matchId, clientArgs.matchId);
    assert.deepEqual([hostArgs.mode, clientArgs.mode], ["tovek", "tovek"]);
    assert.deepEqual(new Set([hostArgs.role, clientArgs.role]), new Set(["host", "client"]));
    assert.deepEqual([hostArgs.displayName, clientArgs.displayName], ["Ansel Ranked", "Beatrix Ranked"]);
    const session = await service.get("/ranked/session", first.token);
    assert.equal(session.match?.id, rankedMatchId);
    assert.equal(session.match?.matchId, hostArgs.matchId);
    for (const p of [a, b]) {
      assert.equal(await p.page.evaluate(() => localStorage.getItem("tovek.activeMatchId.v1")), hostArgs.matchId);
      assert.equal((await p.calls("launch_tovek")).length, 1);
    }
  });

  it("a newcomer sees what each queue still needs", async () => {
    const r = await open(rookie);
    const button = duelCard(r).getByRole("button");
    await waitFor(async () => (await button.textContent()) === "Win 3 quickplay 1v1 matches.", "the duel requirement");
    assert.equal(await button.isDisabled(), true);
    const team = r.page.getByRole("article", { name: "Ranked 3v3 Team" }).getByRole("button");
    assert.equal(await team.textContent(), "Win 3 quickplay 3v3 matches.");
    // A player without rating entries sees the starting numbers.
    assert.match(await duelCard(r).textContent(), /Elo1000Record0-0TierBronze/);
    assert.deepEqual(await seriousAxeViolations(r.page), []);
  });
});
