// The one request helper of the interface. Every service call goes through apiRequest, which adds
// the JSON content type and, while a session is held, the bearer token.

import { apiBaseUrl } from "../shared/config";
import { reportReach } from "./connection";

let sessionToken: string | null = null;

export function currentToken(): string | null {
  return sessionToken;
}

export function setToken(token: string | null): void {
  sessionToken = token && token.length > 0 ? token : null;
}

const refusedSessionListeners = new Set<(token: string) => void>();

/**
 * Calls `listener` with the token whenever the service refuses a held session (401): the
 * session expired or was ended elsewhere. Answers an unsubscribe function.
 */
export function onSessionRefused(listener: (token: string) => void): () => void {
  refusedSessionListeners.add(listener);
  return () => refusedSessionListeners.delete(listener);
}

export interface ApiRequestOptions {
  method?: string;
  /** A record sent as JSON text; omit for requests without a body. */
  body?: unknown;
  headers?: Record<string, string>;
}

/** Headers in rising precedence: content type, bearer token, then the caller's own. */
export function requestHeaders(
  token: string | null,
  callerHeaders: Record<string, string> = {},
): Record<string, string> {
  const headers: Record<string, string> = { "content-type": "application/json" };
  if (token) headers.authorization = `Bearer ${token}`;
  for (const [name, value] of Object.entries(callerHeaders)) {
    // Header names are case-insensitive: a caller's header replaces ours whatever its spelling.
    for (const existing of Object.keys(headers)) {
      if (existing.toLowerCase() === name.toLowerCase()) delete headers[existing];
    }
    headers[name] = value;
  }
  return headers;
}

/** The message of a failed answer: the body's `error` text, else the status text. */
export function errorMessageOf(body: unknown, statusText: string): string {
  if (body && typeof body === "object" && "error" in body) {
    const error = (body as { error: unknown }).error;
    if (typeof error === "string") return error;
    if (error !== undefined && error !== null) return String(error);
  }
  return statusText;
}

/** A request that never reached the service (stopped, unreachable, or the network is down). */
export class ServiceUnreachableError extends Error {
  constructor() {
    super("Cannot reach the Tovek service.");
    this.name = "ServiceUnreachableError";
  }
}

/** A refusal by the service; `message` is the service's own text. */
export class ApiError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

export async function apiRequest<T = unknown>(
  path: string,
  options: ApiRequestOptions = {},
  baseUrl: string = apiBaseUrl,
): Promise<T> {
  const token = sessionToken;
  const init: RequestInit = {
    method: options.method ?? "GET",
    headers: requestHeaders(sessionToken, options.headers),
  };
  if (options.body !== undefined) init.body = JSON.stringify(options.body);
  let response: Response;
  try {
    response = await fetch(`${baseUrl}${path}`, init);
  } catch {
    // The browser's own text ("Load failed", "Failed to fetch") means nothing to a player.
    reportReach(false);
    throw new ServiceUnreachableError();
  }
  reportReach(true);
  if (!response.ok) {
    if (response.status === 401 && token) for (const listener of [...refusedSessionListeners]) listener(token);
    // A body that is not JSON fails here with the reader's own error, as intended.
    const body: unknown = await response.json();
    throw new ApiError(errorMessageOf(body, response.statusText), response.status);
  }
  return (await response.json()) as T;
}

/** The message of any failure, or the flow's fallback text when it carries none. */
export function messageOf(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  return fallback;
}
