// The local session: the bearer token, the last e-mail used, and an e-mail verification that was
// started and not yet confirmed. All of it outlives the page in local storage.

import { apiRequest, currentToken, setToken } from "./client";
import type { RegisterAnswer, SessionAnswer, SteamPollAnswer, SteamStartAnswer } from "./types";
import { checked, registerAnswerSchema, sessionAnswerSchema } from "./schemas";
import { readStored, removeStored, storageKeys, writeStored } from "../shared/storage";

export interface PendingVerification {
  verificationId: string;
  email: string;
  displayName: string;
  expiresAt: string;
}

/** Reads the stored token into memory; done once when the interface loads. */
export function loadSessionToken(): void {
  setToken(readStored(storageKeys.session));
}

export function hasSession(): boolean {
  return currentToken() !== null;
}

function holdToken(token: string): void {
  setToken(token);
  writeStored(storageKeys.session, token);
}

/** Keeps the token of a session the service answered outside the sign-in calls above (a
 * password reset, for one), as a sign-in would. */
export function keepSessionToken(token: string, email?: string): void {
  holdToken(token);
  if (email) writeStored(storageKeys.email, email);
  clearPendingVerification();
}

/**
 * Asks the service to end the held session, without waiting for the answer: the local sign-out
 * that follows does not depend on it. Does nothing without a session.
 */
export function endServiceSession(): void {
  if (!currentToken()) return;
  apiRequest("/auth/logout", { method: "POST" }).catch(() => undefined);
}

export function signOutLocally(): void {
  setToken(null);
  removeStored(storageKeys.session);
  removeStored(storageKeys.email);
  removeStored(storageKeys.emailVerification);
}

export function lastEmail(): string {
  return readStored(storageKeys.email) ?? "";
}

/**
 * The stored pending verification, or null. A record that is unreadable, incomplete or expired
 * (expiry not later than `now`) is removed. An expiry that is not a readable time never expires.
 */
export function readPendingVerification(now: number = Date.now()): PendingVerification | null {
  const text = readStored(storageKeys.emailVerification);
  if (text === null) return null;
  const record = parsePending(text);
  if (record) {
    const expiry = Date.parse(record.expiresAt);
    if (Number.isNaN(expiry) || expiry > now) return record;
  }
  removeStored(storageKeys.emailVerification);
  return null;
}

function parsePending(text: string): PendingVerification | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object") return null;
  const record = value as Record<string, unknown>;
  const { verificationId, email, expiresAt, displayName } = record;
  if (!isPresent(verificationId) || !isPresent(email) || !isPresent(expiresAt)) return null;
  return {
    verificationId: String(verificationId),
    email: String(email),
    expiresAt: String(expiresAt),
    displayName: typeof displayName === "string" ? displayName : "",
  };
}

function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "";
}

export function clearPendingVerification(): void {
  removeStored(storageKeys.emailVerification);
}

export async function register(
  email: string,
  displayName: string,
  password: string,
): Promise<RegisterAnswer> {
  const answer = checked<RegisterAnswer>(registerAnswerSchema, "registration", await apiRequest("/auth/email/register", {
    method: "POST",
    body: { email, displayName, password },
  }));
  writeStored(storageKeys.email, email);
  const pending: PendingVerification = {
    verificationId: answer.verificationId,
    email,
    displayName,
    expiresAt: answer.expiresAt,
  };
  writeStored(storageKeys.emailVerification, JSON.stringify(pending));
  return answer;
}

export async function confirm(verificationId: string, code: string): Promise<SessionAnswer> {
  const answer = checked<SessionAnswer>(sessionAnswerSchema, "session", await apiRequest("/auth/email/confirm", {
    method: "POST",
    body: { verificationId, code },
  }));
  holdToken(answer.token);
  clearPendingVerification();
  return answer;
}

export async function logIn(email: string, password: string): Promise<SessionAnswer> {
  const answer = checked<SessionAnswer>(sessionAnswerSchema, "session", await apiRequest("/auth/email/login", {
    method: "POST",
    body: { email, password },
  }));
  holdToken(answer.token);
  writeStored(storageKeys.email, email);
  clearPendingVerification();
  return answer;
}

export function startSteamSignIn(): Promise<SteamStartAnswer> {
  return apiRequest<SteamStartAnswer>("/auth/steam/start", { method: "POST", body: {} });
}

export async function pollSteamSignIn(attemptId: string): Promise<SteamPollAnswer> {
  const answer = await apiRequest<SteamPollAnswer>(`/auth/steam/poll/${attemptId}`);
  if (answer.status === "complete" && answer.token) holdToken(answer.token);
  return answer;
}
