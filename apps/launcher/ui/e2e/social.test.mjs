// Friends and chat between two players, each in a browser context of their own, against the real
// service serving the built interface.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { seriousAxeViolations, startBrowser, startMailStandIn, startService, waitFor } from "./support.mjs";
import { nav, newPlayer, openAs, waitForStatus } from "./players.mjs";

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
  return session.page;
}

describe("friends and chat", () => {
  it("request, accept, direct messages both ways, limits, then remove", async () => {
    const stamp = Date.now().toString(36);
    const ann = await newPlayer(service.origin, mail, `Ann ${stamp}`);
    const bob = await newPlayer(service.origin, mail, `Bob ${stamp}`);
    const annPage = await open(ann);
    const bobPage = await open(bob);

    // Ann finds Bob (and never herself) and sends a request. The screen opens at its top,
    // wherever the one before was scrolled to.
    await annPage.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    assert.ok((await annPage.evaluate(() => window.scrollY)) > 0, "the home screen scrolls");
    await nav(annPage, "Friends").click();
    await annPage.getByText("The camp has room.").waitFor();
    assert.equal(await annPage.evaluate(() => window.scrollY), 0);
    const search = annPage.getByLabel("Search by name or email");
    await search.fill("A");
    await annPage.getByText("Type at least 2 characters to search.").waitFor();
    await search.fill(stamp);
    const results = annPage.getByRole("list", { name: "Search results" });
    await results.getByText(bob.user.displayName).waitFor();
    assert.equal(await results.getByText(ann.user.displayName).count(), 0);
    assert.deepEqual(await seriousAxeViolations(annPage), []);
    await annPage.getByRole("button", { name: `Add ${bob.user.displayName}` }).click();
    await waitForStatus(annPage, `Friend request sent to ${bob.user.displayName}`);
    await results.getByText("outgoing").waitFor();
    await annPage.getByRole("button", { name: `Cancel request to ${bob.user.displayName}` }).waitFor();

    // Bob sees it on opening Friends and accepts.
    await nav(bobPage, "Friends").click();
    await bobPage.getByRole("button", { name: `Accept ${ann.user.displayName}` }).click();
    await waitForStatus(bobPage, `Accepted ${ann.user.displayName}`);
    const bobFriends = bobPage.getByRole("list", { name: "Accepted friends" });
    await bobFriends.getByText(ann.user.displayName).waitFor();
    await bobFriends.getByText("email", { exact: true }).waitFor();
    assert.equal(await bobPage.getByText("The camp has room.").count(), 0);

    // Ann opens a direct message with Bob and writes; 600 typed characters become 500.
    await nav(annPage, "Chat").click();
    await annPage.getByRole("button", { name: new RegExp(`^Message ${bob.user.displayName}`) }).click();
    await waitForStatus(annPage, `Opened DM with ${bob.user.displayName}`);
    await annPage.getByRole("heading", { level: 2, name: bob.user.displayName }).waitFor();
    const composer = annPage.getByLabel("Message", { exact: true });
    await composer.fill("x".repeat(600));
    assert.equal((await composer.inputValue()).length, 500);
    await composer.fill("   ");
    assert.equal(await annPage.getByRole("button", { name: "Send" }).isDisabled(), true);
    await composer.press("Enter");
    // Sent as typed; the service keeps it trimmed.
    await composer.fill("  Hold the ford at dawn  ");
    const posted = annPage.waitForRequest((r) => r.method() === "POST" && /\/messages$/.test(r.url()));
    await annPage.getByRole("button", { name: "Send" }).click();
    assert.equal((await posted).postDataJSON().body, "  Hold the ford at dawn  ");
    await waitForStatus(annPage, `Sent to ${bob.user.displayName}`);
    const annMessages = annPage.getByRole("list", { name: "Messages" });
    await annMessages.getByText("Hold the ford at dawn").waitFor();
    assert.equal(await composer.inputValue(), "");
    assert.deepEqual(await seriousAxeViolations(annPage), []);

    // Bob reads it when he opens the thread, and answers.
    await nav(bobPage, "Chat").click();
    const bobThread = bobPage.getByRole("list", { name: "Chat threads" }).getByRole("button", {
      name: new RegExp(ann.user.displayName),
    });
    await bobThread.click();
    const bobMessages = bobPage.getByRole("list", { name: "Messages" });
    await bobMessages.getByText("Hold the ford at dawn").waitFor();
    await bobPage.getByLabel("Message", { exact: true }).fill("On my way");
    await bobPage.getByRole("button", { name: "Send" }).click();
    await bobMessages.getByText("On my way").waitFor();

    // Nothing polls: Ann sees the answer in the thread list after refreshing by hand, and the
    // open conversation follows the list at once, without switching threads.
    assert.equal(await annMessages.getByText("On my way").count(), 0);
    await annPage.getByRole("button", { name: "Refresh threads" }).click();
    const annThreads = annPage.getByRole("list", { name: "Chat threads" });
    await annThreads.getByText(`${bob.user.displayName}: On my way`).waitFor();
    await annMessages.getByText("On my way").waitFor();

    // Enter sends, Shift+Enter breaks the line; the composer counts what is left of 500.
    await composer.fill("Two");
    await annPage.getByText("497 of 500 characters left").waitFor();
    await composer.press("Shift+Enter");
    await composer.pressSequentially("lines");
    assert.equal(await composer.inputValue(), "Two\nlines");
    await composer.press("Enter");
    await annMessages.getByText(/Two\s+lines/).waitFor();
    assert.equal(await composer.inputValue(), "");
    // The blank message above sent nothing: exactly the three messages are in the thread.
    assert.equal(await annMessages.locator(".message").count(), 3);

    // Ann removes Bob; both lists empty.
    await nav(annPage, "Friends").click();
    await annPage.getByRole("button", { name: `Remove ${bob.user.displayName}` }).click();
    await waitForStatus(annPage, `Removed ${bob.user.displayName}`);
    await annPage.getByText("No accepted friends yet.").waitFor();
    await nav(bobPage, "Friends").click();
    await waitFor(async () => (await bobPage.getByText("No accepted friends yet.").count()) === 1, "Bob's empty list");
  });
});
