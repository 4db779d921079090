// Sign-in, session restore and log out in headless Chromium against the real service serving the
// built interface.

import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe, it } from "node:test";
import {
  callService, deadlineMs, startBrowser, startMailStandIn, startService, statusRecorder, waitFor,
} from "./support.mjs";

const keys = {
  session: "tovek.session.v2",
  email: "tovek.email.v1",
  pending: "tovek.emailVerification.v1",
};
const password = "battle4Ever";
const accountsMissing =
  "the service has no accounts routes yet (POST /api/auth/email/register answers \"Unknown route.\")";

let mail;
let service;
let browser;
let accounts = false;
let dailyRewards = false;
let context;
let page;
let counter = 0;

before(async () => {
  mail = await startMailStandIn();
  service = await startService(mail.url);
  browser = await startBrowser();
  const register = await callService(service.origin, "/auth/email/register", {});
  accounts = register.body?.error !== "Unknown route.";
  const claim = await callService(service.origin, "/me/daily-reward/claim", {});
  dailyRewards = claim.body?.error !== "Unknown route.";
});

after(async () => {
  await browser?.close();
  await service?.stop();
  await mail?.close();
});

beforeEach(async () => {
  context = await browser.newContext();
  await context.addInitScript(statusRecorder);
  page = await context.newPage();
  page.setDefaultTimeout(deadlineMs);
  await page.goto(`${service.origin}/`);
  await page.getByRole("heading", { level: 1, name: "Log in" }).waitFor();
});

afterEach(async () => {
  await context?.close();
});

const statusText = () => page.getByTestId("status-line").textContent();
const statusHistory = () => page.evaluate(() => [...window.__statusHistory]);
const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key);
const chip = () => page.getByTestId("profile-chip").textContent();

function uniqueAccount() {
  counter += 1;
  return { email: `player${Date.now()}${counter}@example.com`, name: `Player ${counter}` };
}

async function fillCreateForm({ email, name }, confirmation = password) {
  await page.getByRole("tab", { name: "Create" }).click();
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Display name").fill(name);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByLabel("Confirm password").fill(confirmation);
}

async function register(account) {
  await fillCreateForm(account);
  await page.getByRole("button", { name: "Create Account" }).click();
  await page.getByLabel("Verification code").waitFor();
}

async function confirmCode(account) {
  await page.getByLabel("Verification code").fill(await mail.codeFor(account.email));
  await page.getByRole("button", { name: "Verify Email" }).click();
  await waitFor(async () => (await chip()).includes(account.name), "the profile chip to show the player");
}

async function signUp(account) {
  await register(account);
  await confirmCode(account);
}

describe("sign-in", () => {
  it("a mistyped password confirmation sends nothing", async () => {
    const authRequests = [];
    page.on("request", (request) => {
      if (request.url().includes("/api/auth/")) authRequests.push(request.url());
    });
    await fillCreateForm(uniqueAccount(), `${password}x`);
    await page.getByRole("button", { name: "Create Account" }).click();
    await page.getByText("Passwords do not match.").waitFor();
    assert.deepEqual(authRequests, []);
  });

  it("create account, enter the e-mailed code, and arrive signed in", async (t) => {
    if (!accounts) return t.skip(accountsMissing);
    const account = uniqueAccount();
    await register(account);
    assert.equal(await page.getByLabel("Email").isDisabled(), true);
    assert.equal(await page.getByRole("tab", { name: "Create" }).count(), 0);
    await confirmCode(account);

    await page.getByRole("button", { name: "Log out" }).waitFor();
    assert.ok((await statusHistory()).includes(`Signed in as ${account.name}`));
    if (dailyRewards) {
      const claimed = await waitFor(async () => {
        const text = await statusText();
        return /^Daily reward claimed: \+\d+ crowns\. Streak \d+\.$/.test(text) && text;
      }, "the daily reward message");
      assert.match(claimed, /Streak 1\./);
    } else {
      t.diagnostic("daily reward route not present yet; its message was not checked");
    }
    assert.ok(await stored(keys.session));
    assert.equal(await stored(keys.pending), null);
  });

  it("a stored pending verification reopens the code step after reload", async (t) => {
    if (!accounts) return t.skip(accountsMissing);
    const account = uniqueAccount();
    await register(account);
    assert.ok(await stored(keys.pending));
    await page.reload();
    await page.getByLabel("Verification code").waitFor();
    assert.equal(await page.getByLabel("Email").inputValue(), account.email);
    assert.equal(await page.getByLabel("Email").isDisabled(), true);
    await confirmCode(account);
  });

  it("reload restores the session", async (t) => {
    if (!accounts) return t.skip(accountsMissing);
    const account = uniqueAccount();
    await signUp(account);
    const token = await stored(keys.session);
    await page.reload();
    await waitFor(async () => (await chip()).includes(account.name), "the restored session");
    await page.getByRole("button", { name: "Log out" }).waitFor();
    assert.ok((await statusHistory()).includes(`Signed in as ${account.name}`));
    assert.equal(await stored(keys.session), token);
  });

  it("log out forgets the session and returns to the sign-in screen", async (t) => {
    if (!accounts) return t.skip(accountsMissing);
    const account = uniqueAccount();
    await signUp(account);
    await page.getByRole("button", { name: "Log out" }).click();
    await page.getByRole("heading", { level: 1, name: "Log in" }).waitFor();
    assert.equal(await statusText(), "Logged out");
    assert.equal((await chip()).trim(), "Guest");
    assert.deepEqual([await stored(keys.session), await stored(keys.email)], [null, null]);
    // The e-mail is forgotten too, so the form starts empty.
    assert.equal(await page.getByLabel("Email").inputValue(), "");
  });

  it("a new player dismisses the Bootcamp recommendation for good", async (t) => {
    if (!accounts) return t.skip(accountsMissing);
    await signUp(uniqueAccount());
    const panel = page.getByTestId("bootcamp-recommendation");
    await panel.waitFor();
    await panel.getByRole("button", { name: "Dismiss" }).click();
    await waitFor(async () => (await statusText()) === "Bootcamp recommendation dismissed", "the dismiss status");
    assert.equal(await panel.count(), 0);
    await page.reload();
    await page.getByRole("button", { name: "Log out" }).waitFor();
    assert.equal(await page.getByTestId("bootcamp-recommendation").count(), 0);
  });

  it("a token the service refuses ends in the sign-in screen with no token kept", async () => {
    await page.evaluate((key) => localStorage.setItem(key, "tovek_not-a-real-session"), keys.session);
    await page.reload();
    await waitFor(
      async () => (await statusText()) === "Session expired. Log in to create a game.",
      "the session-expired status",
    );
    await page.getByRole("heading", { level: 1, name: "Log in" }).waitFor();
    assert.equal(await stored(keys.session), null);
    assert.equal((await chip()).trim(), "Guest");
  });
});
