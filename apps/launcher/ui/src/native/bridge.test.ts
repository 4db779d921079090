import { afterEach, describe, expect, it } from "vitest";
import { invokeNative, type NativeCommand } from "./bridge";

type Handler = { postMessage(message: unknown): Promise<unknown> };
const win = window as unknown as { webkit?: { messageHandlers: Record<string, Handler> } };

afterEach(() => {
  delete win.webkit;
});

describe("invokeNative", () => {
  it("fails with a plain text outside the desktop shell", async () => {
    const failure = await invokeNative("launcher_version").catch((e: unknown) => e);
    expect(typeof failure).toBe("string");
  });

  it("posts the command and unwraps the reply envelope", async () => {
    const sent: unknown[] = [];
    win.webkit = {
      messageHandlers: {
        tovek: {
          async postMessage(message: unknown) {
            sent.push(message);
            const { command } = message as { command: string };
            if (command === "installed_game_version") return { ok: true, value: null };
            if (command === "launcher_version") return { ok: true, value: "0.2.3" };
            return { ok: false, error: "Unknown native command `nope`." };
          },
        },
      },
    };
    await expect(invokeNative("launcher_version")).resolves.toBe("0.2.3");
    await expect(invokeNative("installed_game_version")).resolves.toBeNull();
    await expect(invokeNative("nope" as NativeCommand, { a: 1 })).rejects.toBe("Unknown native command `nope`.");
    expect(sent[2]).toEqual({ command: "nope", args: { a: 1 } });
  });

  it("turns an undeliverable message into a plain text", async () => {
    win.webkit = { messageHandlers: { tovek: { postMessage: () => Promise.reject(new Error("gone")) } } };
    await expect(invokeNative("launcher_version")).rejects.toBe("gone");
  });
});
