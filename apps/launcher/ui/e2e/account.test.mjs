// Account recovery and control, Block and Report, and invite codes of private lobbies in headless
// Chromium against the real service serving the built interface, with the e-mail stand-in.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  deadlineMs, seriousAxeViolations, startBrowser, startMailStandIn, startService, statusRecorder, waitFor,
} from "./support.mjs";
import { getFromService, nav, newPlayer, openAs, waitForStatus } from "./players.mjs";
import { campaignWin, openPlayer, player, startPlayService } from "./playSupport.mjs";

const password = "battle4Ever";
let mail;
let service;
let browser;
const contexts = [];

before(async () => {
  mail = await startMailStandIn();
  service = await startService(mail.url);
  browser = await startBrowser();
});

after(async () => {
  for (const context of contexts) await context.close();
  await browser?.close();
  await service?.stop();
  await mail?.close();
});

async function open(who) {
  const session = await openAs(browser, service.origin, who);
  contexts.push(session.context);
  return session.page;
}

async function post(path, body, token) {
  const response = await fetch(`${service.origin}/api${path}`, {
    method: "POST",
    headers: { "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

async function noSeriousViolations(page, where) {
  assert.deepEqual(await seriousAxeViolations(page), [], where);
}

describe("account", () => {
  it("forgot password from the sign-in screen: code by e-mail, new password, signed in", async () => {
    const stamp = Date.now().toString(36);
    const fay = await newPlayer(service.origin, mail, `Fay ${stamp}`);
    const context = await browser.newContext();
    contexts.push(context);
    await context.addInitScript(statusRecorder);
    const page = await context.newPage();
    page.setDefaultTimeout(deadlineMs);
    await page.goto(`${service.origin}/`);
    await page.getByRole("heading", { level: 1, name: "Log in" }).waitFor();

    await page.getByRole("button", { name: "Forgot password?" }).click();
    const form = page.getByRole("form", { name: "Reset password" });
    await form.getByLabel("Email").fill(fay.email);
    await noSeriousViolations(page, "reset form");
    await form.getByRole("button", { name: "Send Reset Code" }).click();
    await form.getByLabel("Reset code").fill(await mail.codeFor(fay.email));
    await form.getByLabel("New password", { exact: true }).fill("fresh2Start");
    await form.getByLabel("Confirm new password").fill("fresh2Start");
    await form.getByRole("button", { name: "Set Password and Log In" }).click();
    await page.getByRole("button", { name: "Log out" }).waitFor();
    assert.ok(await page.getByTestId("profile-chip").textContent().then((t) => t.includes(fay.user.displayName)));
    // The old session ended; the new password signs in, the old one no longer does.
    assert.equal((await post("/auth/refresh", {}, fay.token)).status, 401);
    assert.equal((await post("/auth/email/login", { email: fay.email, password: "fresh2Start" })).status, 200);
    assert.equal((await post("/auth/email/login", { email: fay.email, password })).status, 400);
  });

  it("Settings: change password and e-mail, export, then delete the account", async () => {
    const stamp = Date.now().toString(36);
    const gil = await newPlayer(service.origin, mail, `Gil ${stamp}`);
    const page = await open(gil);
    await nav(page, "Settings").click();
    const account = page.getByRole("article", { name: "Account" });
    await account.waitFor();
    await noSeriousViolations(page, "settings with the account section");

    const pw = account.getByRole("region", { name: "Password" });
    await pw.getByLabel("Current password").fill(password);
    await pw.getByLabel("New password", { exact: true }).fill("second2Key");
    await pw.getByLabel("Confirm new password").fill("second2Key");
    await pw.getByRole("button", { name: "Change Password" }).click();
    await pw.getByText("Password changed. Other devices were signed out.").waitFor();

    const moved = `moved${stamp}@example.com`;
    const email = account.getByRole("region", { name: "Email" });
    await email.getByLabel("New email").fill(moved);
    await email.getByLabel("Password").fill("second2Key");
    await email.getByRole("button", { name: "Send Code" }).click();
    await email.getByLabel("Code sent to the new email").fill(await mail.codeFor(moved));
    await email.getByRole("button", { name: "Confirm Email" }).click();
    await email.getByText("Email changed.").waitFor();
    await email.getByText(`Current: ${moved}`).waitFor();

    const data = account.getByRole("region", { name: "Sessions and data" });
    const download = page.waitForEvent("download");
    await data.getByRole("button", { name: "Export My Data" }).click();
    assert.equal((await download).suggestedFilename(), "tovek-my-data.json");

    const danger = account.getByRole("region", { name: "Delete account" });
    const remove = danger.getByRole("button", { name: "Delete Account" });
    assert.equal(await remove.isDisabled(), true);
    await danger.getByLabel("I understand that this cannot be undone").check();
    await danger.getByLabel("Password").fill("second2Key");
    await remove.click();
    await page.getByRole("heading", { level: 1, name: "Log in" }).waitFor();
    assert.equal((await post("/auth/email/login", { email: moved, password: "second2Key" })).status, 400);
  });

  it("Block and Report from Chat and Friends, and undo the block in Settings", async () => {
    const stamp = Date.now().toString(36);
    const ivy = await newPlayer(service.origin, mail, `Ivy ${stamp}`);
    const jon = await newPlayer(service.origin, mail, `Jon ${stamp}`);
    const request = await post("/friends", { addresseeId: jon.user.id }, ivy.token);
    await fetch(`${service.origin}/api/friends/${request.body.id}`, {
      method: "PATCH",
      headers: { "content-type": "application/json", authorization: `Bearer ${jon.token}` },
      body: JSON.stringify({ status: "accepted" }),
    });
    await post("/chat/threads/thread_global/messages", { body: `jon says ${stamp}` }, jon.token);

    const page = await open(ivy);
    await nav(page, "Chat").click();
    const messages = page.getByRole("list", { name: "Messages" });
    await messages.getByText(`jon says ${stamp}`).waitFor();
    await messages.getByRole("button", { name: `Report ${jon.user.displayName}` }).first().click();
    const report = page.getByRole("form", { name: `Report ${jon.user.displayName}` });
    await report.getByLabel("Reason").selectOption("harassment");
    await report.getByLabel("Details (optional)").fill("rude in global");
    await noSeriousViolations(page, "chat with the report form");
    await report.getByRole("button", { name: "Send Report" }).click();
    await waitForStatus(page, `Reported ${jon.user.displayName}. Thank you.`);
    const filed = (await getFromService(service.origin, "/me/export", ivy.token)).reportsFiled;
    assert.equal(filed.length, 1);
    assert.equal(filed[0].reason, "harassment");
    assert.ok(filed[0].messageId.startsWith("msg_"));

    await messages.getByRole("button", { name: `Block ${jon.user.displayName}` }).first().click();
    await waitForStatus(page, `Blocked ${jon.user.displayName}`);
    await waitFor(async () => (await page.getByText(`jon says ${stamp}`).count()) === 0, "the blocked message to go");

    await nav(page, "Friends").click();
    await page.getByText("No accepted friends yet.").waitFor();
    await noSeriousViolations(page, "friends");

    await nav(page, "Settings").click();
    const blocked = page.getByRole("region", { name: "Blocked players" });
    await blocked.getByText(jon.user.displayName, { exact: true }).waitFor();
    await blocked.getByRole("button", { name: `Unblock ${jon.user.displayName}` }).click();
    await blocked.getByText("You have not blocked anyone.").waitFor();
  });
});

describe("lobby privacy", () => {
  const host = player("usr_inviter", "Ada Inviter");
  const guest = player("usr_invitee", "Bram Invitee");
  let play;
  const opened = [];

  before(async () => {
    play = await startPlayService({ players: [host, guest], matches: [campaignWin(host.id), campaignWin(guest.id)] });
  });
  after(async () => {
    for (const p of opened) await p.context.close();
    await play?.stop();
  });

  it("a private lobby shows its invite code to the host and is joined by the code alone", async () => {
    const h = await openPlayer(browser, play.origin, host, statusRecorder);
    const g = await openPlayer(browser, play.origin, guest, statusRecorder);
    opened.push(h, g);
    await h.nav("Lobbies");
    const create = h.page.getByRole("form", { name: "Create game" });
    await create.getByLabel("Game name").fill("Secret duel");
    await create.getByLabel("Privacy").selectOption("private");
    await create.getByRole("button", { name: "Create Game" }).click();
    const code = h.page.getByRole("article", { name: "Lobby room" }).getByRole("textbox", { name: "Invite code" });
    await code.waitFor();
    const lobbyId = await code.inputValue();
    assert.ok(lobbyId.startsWith("lobby_"));
    await noSeriousViolations(h.page, "lobby room with the invite code");

    await g.nav("Lobbies");
    assert.equal(await g.page.getByRole("table", { name: "Lobbies" }).getByText("Secret duel").count(), 0);
    await g.page.getByRole("form", { name: "Join with invite code" }).getByLabel("Invite code").fill(lobbyId);
    await g.page.getByRole("button", { name: "Join With Code" }).click();
    await waitFor(async () => (await g.statuses()).includes("Joined Secret duel"), "the guest to join");
  });
});
