import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentToken, setToken } from "./client";
import {
  confirm, hasSession, lastEmail, loadSessionToken, logIn, pollSteamSignIn, readPendingVerification,
  register, signOutLocally,
} from "./session";
import { storageKeys } from "../shared/storage";

const now = Date.parse("2026-03-01T12:00:00.000Z");
const key = storageKeys.emailVerification;

function answerWith(body: unknown) {
  vi.stubGlobal("fetch", vi.fn(async () => new Response(JSON.stringify(body), { status: 200 })));
}

beforeEach(() => {
  localStorage.clear();
  setToken(null);
});
afterEach(() => vi.unstubAllGlobals());

describe("readPendingVerification", () => {
  const valid = { verificationId: "emailv_1", email: "a@b.co", displayName: "Ann", expiresAt: "2026-03-01T12:10:00.000Z" };

  it.each([
    ["expiry exactly now", { ...valid, expiresAt: "2026-03-01T12:00:00.000Z" }],
    ["expiry in the past", { ...valid, expiresAt: "2026-03-01T11:59:59.999Z" }],
    ["no verificationId", { email: valid.email, expiresAt: valid.expiresAt }],
    ["no email", { verificationId: "v", expiresAt: valid.expiresAt }],
    ["no expiresAt", { verificationId: "v", email: valid.email }],
    ["a JSON value that is no record", 42],
  ])("drops a record with %s", (_case, record) => {
    localStorage.setItem(key, JSON.stringify(record));
    expect(readPendingVerification(now)).toBeNull();
    expect(localStorage.getItem(key)).toBeNull();
  });

  it("drops text that is not JSON", () => {
    localStorage.setItem(key, "{not json");
    expect(readPendingVerification(now)).toBeNull();
    expect(localStorage.getItem(key)).toBeNull();
  });

  it("gives nothing when nothing is stored", () => {
    expect(readPendingVerification(now)).toBeNull();
  });

  it("keeps a live record and defaults a missing display name to empty", () => {
    const { displayName: _omitted, ...withoutName } = valid;
    localStorage.setItem(key, JSON.stringify(withoutName));
    expect(readPendingVerification(now)).toEqual({ ...withoutName, displayName: "" });
    expect(localStorage.getItem(key)).not.toBeNull();
  });

  it("never expires a record whose expiry is not a readable time", () => {
    localStorage.setItem(key, JSON.stringify({ ...valid, expiresAt: "soon" }));
    expect(readPendingVerification(now)?.verificationId).toBe("emailv_1");
  });
});

describe("session store", () => {
  const session = { token: "tovek_tok", user: { id: "usr_1", displayName: "Ann" } };

  it("register stores the last e-mail and the pending verification", async () => {
    answerWith({ verificationId: "emailv_9", expiresAt: "2999-01-01T00:00:00.000Z" });
    await register("ann@example.com", "Ann", "secret123");
    expect(lastEmail()).toBe("ann@example.com");
    expect(readPendingVerification(now)).toEqual({
      verificationId: "emailv_9", email: "ann@example.com", displayName: "Ann", expiresAt: "2999-01-01T00:00:00.000Z",
    });
    expect(hasSession()).toBe(false);
  });

  it("confirm and log in hold the token and drop the pending verification", async () => {
    localStorage.setItem(key, JSON.stringify({ verificationId: "v", email: "a@b.co", expiresAt: "2999-01-01T00:00:00Z" }));
    answerWith(session);
    await confirm("v", "123456");
    expect(currentToken()).toBe("tovek_tok");
    expect(localStorage.getItem(storageKeys.session)).toBe("tovek_tok");
    expect(localStorage.getItem(key)).toBeNull();

    localStorage.setItem(key, JSON.stringify({ verificationId: "v", email: "a@b.co", expiresAt: "2999-01-01T00:00:00Z" }));
    await logIn("ann@example.com", "secret123");
    expect(lastEmail()).toBe("ann@example.com");
    expect(localStorage.getItem(key)).toBeNull();
  });

  it("a completed Steam poll holds the token but leaves the last e-mail alone", async () => {
    localStorage.setItem(storageKeys.email, "old@example.com");
    answerWith({ status: "pending" });
    await pollSteamSignIn("steam_1");
    expect(hasSession()).toBe(false);
    answerWith({ status: "complete", ...session });
    await pollSteamSignIn("steam_1");
    expect(currentToken()).toBe("tovek_tok");
    expect(lastEmail()).toBe("old@example.com");
  });

  it("a refused log-in changes nothing that is stored", async () => {
    localStorage.setItem(storageKeys.email, "old@example.com");
    vi.stubGlobal("fetch", vi.fn(async () =>
      new Response(JSON.stringify({ error: "Invalid email or password." }), { status: 400 })));
    await expect(logIn("new@example.com", "wrongpass1")).rejects.toThrow("Invalid email or password.");
    expect(lastEmail()).toBe("old@example.com");
    expect(hasSession()).toBe(false);
  });

  it("sign out locally forgets token, last e-mail and pending verification", () => {
    localStorage.setItem(storageKeys.session, "tovek_tok");
    localStorage.setItem(storageKeys.email, "a@b.co");
    localStorage.setItem(key, "{}");
    localStorage.setItem(storageKeys.sfxVolume, "0.3");
    loadSessionToken();
    expect(hasSession()).toBe(true);
    signOutLocally();
    expect(hasSession()).toBe(false);
    expect([storageKeys.session, storageKeys.email, key].map((k) => localStorage.getItem(k))).toEqual([null, null, null]);
    expect(localStorage.getItem(storageKeys.sfxVolume)).toBe("0.3");
  });
});
