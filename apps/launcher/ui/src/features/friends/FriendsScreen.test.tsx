import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameProvider } from "../../app/frame";
import { FriendsScreen } from "./FriendsScreen";

// Search answers are held until the test releases them, to order them at will.
let searches: { text: string; answer(users: unknown[]): void }[];

beforeEach(() => {
  searches = [];
  vi.stubGlobal("fetch", vi.fn((url: string) => {
    const address = new URL(url);
    if (address.pathname.endsWith("/users/search")) {
      return new Promise<Response>((resolve) => {
        searches.push({
          text: address.searchParams.get("q") ?? "",
          answer: (users) => resolve(new Response(JSON.stringify(users), { status: 200 })),
        });
      });
    }
    return Promise.resolve(new Response("[]", { status: 200 }));
  }));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const user = (id: string, displayName: string) => ({ id, displayName, authProviders: ["email"] });

describe("friend search", () => {
  it("waits for typing to pause, and drops the answer to a text that has since changed", async () => {
    render(<FrameProvider><FriendsScreen /></FrameProvider>);
    const field = screen.getByLabelText("Search by name or email");

    fireEvent.change(field, { target: { value: "a" } });
    expect(screen.getByText("Type at least 2 characters to search.")).toBeTruthy();
    fireEvent.change(field, { target: { value: "ca" } });
    expect(screen.getByText("No players found.")).toBeTruthy();
    fireEvent.change(field, { target: { value: "car" } });
    await waitFor(() => expect(searches.map((s) => s.text)).toEqual(["car"]));

    fireEvent.change(field, { target: { value: "cara " } });
    await waitFor(() => expect(searches.map((s) => s.text)).toEqual(["car", "cara"]));
    await act(async () => searches[1].answer([user("u2", "Cara")]));
    await act(async () => searches[0].answer([user("u3", "Carl")]));
    expect(screen.getByText("Cara")).toBeTruthy();
    expect(screen.queryByText("Carl")).toBeNull();
    expect(screen.getByRole("button", { name: "Add Cara" })).toBeTruthy();
  });
});
