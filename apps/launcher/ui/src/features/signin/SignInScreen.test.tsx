import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setToken } from "../../api/client";
import { FrameProvider } from "../../app/frame";
import { storageKeys } from "../../shared/storage";
import { SignInScreen } from "./SignInScreen";

type Route = (body: unknown) => { status: number; body: unknown };
let routes: Record<string, Route>;
let requests: { path: string; body: unknown }[];

beforeEach(() => {
  localStorage.clear();
  setToken(null);
  requests = [];
  routes = {};
  vi.stubGlobal("Audio", class { play() { return Promise.resolve(); } });
  vi.stubGlobal("fetch", vi.fn(async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname.replace(/^\/api/, "");
    const body: unknown = init.body ? JSON.parse(String(init.body)) : undefined;
    requests.push({ path, body });
    const route = routes[`${init.method} ${path}`];
    const answer = route ? route(body) : { status: 404, body: { error: "Unknown route." } };
    return new Response(JSON.stringify(answer.body), { status: answer.status });
  }));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function show() {
  render(<FrameProvider><SignInScreen /></FrameProvider>);
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const submit = async (name: string) => {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name }));
  });
};

describe("sign-in screen", () => {
  it("refuses mismatched passwords without asking the service", async () => {
    show();
    fireEvent.click(screen.getByRole("tab", { name: "Create" }));
    type("Email", "ann@example.com");
    type("Display name", "Ann");
    type("Password", "secret123");
    type("Confirm password", "secret124");
    await submit("Create Account");
    expect(screen.getByRole("alert").textContent).toBe("Passwords do not match.");
    expect(requests).toHaveLength(0);
  });

  it("enters the code step after registering and leaves it with Start over", async () => {
    routes["POST /auth/email/register"] = () => ({
      status: 200,
      body: { verificationId: "emailv_1", expiresAt: "2999-01-01T00:00:00.000Z" },
    });
    show();
    fireEvent.click(screen.getByRole("tab", { name: "Create" }));
    type("Email", "ann@example.com");
    type("Display name", "Ann");
    type("Password", "secret123");
    type("Confirm password", "secret123");
    await submit("Create Account");
    expect(requests[0]).toEqual({
      path: "/auth/email/register",
      body: { email: "ann@example.com", displayName: "Ann", password: "secret123" },
    });
    expect(field("Email").disabled).toBe(true);
    expect(screen.queryByRole("tab", { name: "Create" })).toBeNull();
    expect(field("Verification code")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Start over" }));
    expect(localStorage.getItem(storageKeys.emailVerification)).toBeNull();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Create account");
    expect(field("Email").value).toBe("ann@example.com");
    expect(field("Display name").value).toBe("Ann");
    expect(field("Password").value).toBe("secret123");
  });

  it("reopens the code step for a stored live verification", () => {
    localStorage.setItem(storageKeys.emailVerification, JSON.stringify({
      verificationId: "emailv_1", email: "ann@example.com", displayName: "Ann", expiresAt: "2999-01-01T00:00:00.000Z",
    }));
    show();
    expect(field("Email").value).toBe("ann@example.com");
    expect(field("Verification code")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Verify Email" })).toBeTruthy();
  });

  it("opens in log-in mode with the last e-mail when the stored verification has expired", () => {
    localStorage.setItem(storageKeys.email, "last@example.com");
    localStorage.setItem(storageKeys.emailVerification, JSON.stringify({
      verificationId: "emailv_1", email: "ann@example.com", expiresAt: "2000-01-01T00:00:00.000Z",
    }));
    show();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Log in");
    expect(field("Email").value).toBe("last@example.com");
    expect(localStorage.getItem(storageKeys.emailVerification)).toBeNull();
  });

  it.each([
    ["a code the service no longer knows", "Unknown email verification.", "Verify Email"],
    ["an expired code", "Email verification expired.", "Verify Email"],
  ])("treats %s as a stale verification", async (_case, error, button) => {
    localStorage.setItem(storageKeys.emailVerification, JSON.stringify({
      verificationId: "emailv_1", email: "ann@example.com", expiresAt: "2999-01-01T00:00:00.000Z",
    }));
    routes["POST /auth/email/confirm"] = () => ({ status: 400, body: { error } });
    show();
    type("Verification code", "123456");
    await submit(button);
    expect(screen.getByRole("alert").textContent).toBe(
      "That verification request expired or was replaced. Send a fresh code and try again.",
    );
    expect(localStorage.getItem(storageKeys.emailVerification)).toBeNull();
    expect(field("Email").disabled).toBe(false);
  });

  it("shows the service's refusal of a log-in as it is", async () => {
    routes["POST /auth/email/login"] = () => ({ status: 400, body: { error: "Verify your email before logging in." } });
    show();
    type("Email", "ann@example.com");
    type("Password", "secret123");
    await submit("Log In");
    expect(screen.getByRole("alert").textContent).toBe("Verify your email before logging in.");
  });
});
