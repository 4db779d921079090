import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameProvider } from "../../app/frame";
import { ChatScreen } from "./ChatScreen";

let held: Record<string, (messages: unknown[]) => void>;
let threadAnswers: unknown[][];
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
  threadAnswers = [];
  vi.stubGlobal("fetch", vi.fn((url: string, init: RequestInit) => {
    const path = new URL(url).pathname.replace(/^\/api/, "");
    const reply = (body: unknown) => Promise.resolve(new Response(JSON.stringify(body), { status: 200 }));
    if (path === "/chat/threads") return reply(threadAnswers.shift() ?? threads);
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
    expect(screen.getByText("0 of 500 characters left")).toBeTruthy();
  });

  it("reads the open conversation again when a refreshed thread names a newer message", async () => {
    render(<FrameProvider><ChatScreen /></FrameProvider>);
    await waitFor(() => expect(held.thread_global).toBeDefined());
    await act(async () => held.thread_global([message("m1", "Hi Alice")]));
    expect(screen.getByText("Hi Alice")).toBeTruthy();

    // Someone answered meanwhile: the list shows it as the thread's last message.
    const answered = { ...threads[0], lastMessage: message("m2", "Sure Bob!") };
    threadAnswers.push([answered, threads[1]]);
    delete held.thread_global;
    fireEvent.click(screen.getByRole("button", { name: "Refresh threads" }));
    await waitFor(() => expect(held.thread_global).toBeDefined());
    await act(async () => held.thread_global([message("m1", "Hi Alice"), message("m2", "Sure Bob!")]));
    expect(screen.getByRole("list", { name: "Messages" }).textContent).toContain("Sure Bob!");

    // A refresh naming what is shown reads nothing more.
    threadAnswers.push([answered, threads[1]]);
    delete held.thread_global;
    fireEvent.click(screen.getByRole("button", { name: "Refresh threads" }));
    await waitFor(() => expect(vi.mocked(fetch).mock.calls.filter(([u]) => String(u).endsWith("/chat/threads")).length).toBe(3));
    expect(held.thread_global).toBeUndefined();
  });

  it("sends on Enter and breaks the line on Shift+Enter", async () => {
    render(<FrameProvider><ChatScreen /></FrameProvider>);
    await waitFor(() => expect(held.thread_global).toBeDefined());
    await act(async () => held.thread_global([]));
    const composer = screen.getByLabelText("Message");
    fireEvent.change(composer, { target: { value: "line one" } });
    fireEvent.keyDown(composer, { key: "Enter", shiftKey: true });
    expect(posted).toEqual([]);
    fireEvent.keyDown(composer, { key: "Enter" });
    await waitFor(() => expect(posted).toEqual([{ body: "line one" }]));
  });
});
