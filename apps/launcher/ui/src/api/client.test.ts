// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiRequest, errorMessageOf, requestHeaders, ServiceUnreachableError, setToken } from "./client";
import { connectionState, resetConnection } from "./connection";

interface Captured {
  url: string;
  init: RequestInit;
}

function stubFetch(response: () => Response): Captured[] {
  const calls: Captured[] = [];
  vi.stubGlobal("fetch", vi.fn(async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return response();
  }));
  return calls;
}

const json = (body: unknown, status = 200, statusText = "OK") =>
  new Response(JSON.stringify(body), { status, statusText, headers: { "content-type": "application/json" } });

describe("requestHeaders", () => {
  it("sends the JSON content type always and the bearer token only when one is held", () => {
    expect(requestHeaders(null)).toEqual({ "content-type": "application/json" });
    expect(requestHeaders("tok")).toEqual({
      "content-type": "application/json",
      authorization: "Bearer tok",
    });
  });

  it("lets caller headers win over ours, whatever their spelling", () => {
    const headers = requestHeaders("tok", { Authorization: "Bearer other", "Content-Type": "text/plain" });
    expect(headers).toEqual({ Authorization: "Bearer other", "Content-Type": "text/plain" });
  });
});

describe("apiRequest", () => {
  beforeEach(() => setToken(null));
  afterEach(() => vi.unstubAllGlobals());

  it("sends a GET with the content type, no authorization header and no body", async () => {
    const calls = stubFetch(() => json([]));
    await apiRequest("/lobbies", {}, "http://svc/api");
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toBe("http://svc/api/lobbies");
    expect(calls[0].init.method).toBe("GET");
    expect(calls[0].init.body).toBeUndefined();
    const headers = calls[0].init.headers as Record<string, string>;
    expect(headers["content-type"]).toBe("application/json");
    expect(Object.keys(headers).map((h) => h.toLowerCase())).not.toContain("authorization");
  });

  it("sends the body as JSON text and the held token", async () => {
    setToken("tovek_abc");
    const calls = stubFetch(() => json({ ok: true }));
    await expect(apiRequest("/x", { method: "POST", body: { a: 1 } }, "http://svc/api")).resolves.toEqual({ ok: true });
    expect(calls[0].init.body).toBe('{"a":1}');
    expect((calls[0].init.headers as Record<string, string>).authorization).toBe("Bearer tovek_abc");
  });

  it.each([
    ["the body's error text", () => json({ error: "Unknown lobby." }, 404, "Not Found"), "Unknown lobby."],
    ["the status text when the body has no error", () => json({ nope: 1 }, 503, "Service Unavailable"), "Service Unavailable"],
  ])("fails with %s", async (_name, response, message) => {
    stubFetch(response);
    await expect(apiRequest("/lobbies/l1/join", { method: "POST" }, "http://svc/api")).rejects.toThrow(message);
  });

  it("fails with the JSON reader's error when an error body is not JSON", async () => {
    stubFetch(() => new Response("<html>bad gateway</html>", { status: 502, statusText: "Bad Gateway" }));
    const failure = await apiRequest("/x", {}, "http://svc/api").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SyntaxError);
  });

  it("turns a service it cannot reach into one clear failure, and notes the outage and the return", async () => {
    resetConnection();
    vi.stubGlobal("fetch", vi.fn(async () => { throw new TypeError("Load failed"); }));
    const failure = await apiRequest("/x", {}, "http://svc/api").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ServiceUnreachableError);
    expect((failure as Error).message).toBe("Cannot reach the Tovek service.");
    expect(connectionState()).toEqual({ reachable: false, recoveries: 0 });
    // Any answer, a refusal too, means the service is back.
    stubFetch(() => json({ error: "Unknown lobby." }, 404, "Not Found"));
    await apiRequest("/x", {}, "http://svc/api").catch(() => undefined);
    expect(connectionState()).toEqual({ reachable: true, recoveries: 1 });
  });
});

describe("errorMessageOf", () => {
  it.each([
    [{ error: "Invalid email." }, "Invalid email."],
    [{}, "Bad Request"],
    [null, "Bad Request"],
    [[1, 2], "Bad Request"],
  ])("%j gives %s", (body, expected) => {
    expect(errorMessageOf(body, "Bad Request")).toBe(expected);
  });
});
