import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameProvider } from "../../app/frame";
import { ChatScreen } from "./ChatScreen";

let held: Record<string, (messages: unknown[]) => void>;
let posted: unknown[];

const threads = [
  { id: "thread_global", type: "global", title: "Global", memberIds: [], lastMessage: null },
  { id: "thread_ops", type: "global", title: "Ops", memberIds: [], lastMessage: null },
];
const message = (id: string, body: string) => ({
  id, senderId: "u9", senderDisplayName: "Zed", body, createdAt: "2026-01-01T10:05:00Z",
});

beforeEach(() => {
  held = {};
  posted = [];
  vi.stubGlobal("fetch", vi.fn((url: string, init: RequestInit) => {
    const path = new URL(url).pathname.replace(/^\/api/, "");
    const reply = (body: unknown) => Promise.resolve(new Response(JSON.stringify(body), { status: 200 }));
    if (path === "/chat/threads") return reply(threads);
    if (path === "/friends") return reply([]);
    const thread = path.match(/^\/chat\/threads\/([^/]+)\/messages$/)?.[1];
    if (thread && init.method === "POST") {
      posted.push(JSON.parse(String(init.body)));
      return reply(message("m_new", "sent"));
    }
    if (thread) {
      return new Promise<Response>((resolve) => {
        held[thread] = (messages) => resolve(new Response(JSON.stringify(messages), { status: 200 }));
      });
    }
    return reply({});
  }));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("chat conversation", () => {
  it("drops messages that arrive for a thread no longer selected, and sends nothing blank", async () => {
    render(<FrameProvider><ChatScreen /></FrameProvider>);
    await waitFor(() => expect(held.thread_global).toBeDefined());
    fireEvent.click(screen.getByRole("button", { name: /Ops/ }));
    await waitFor(() => expect(held.thread_ops).toBeDefined());
    await act(async () => held.thread_ops([message("m2", "ops orders")]));
    await act(async () => held.thread_global([message("m1", "late global chatter")]));
    expect(screen.getByText("ops orders")).toBeTruthy();
    expect(screen.queryByText("late global chatter")).toBeNull();

    const composer = screen.getByLabelText("Message");
    fireEvent.change(composer, { target: { value: "   " } });
    fireEvent.submit(composer.closest("form")!);
    expect(posted).toEqual([]);
    fireEvent.change(composer, { target: { value: "y".repeat(600) } });
    expect((composer as HTMLTextAreaElement).value).toHaveLength(500);
  });
});
