// @vitest-environment node
/// <reference types="node" />
// The page's table of native commands and events against the launcher's own table and the
// bridge contract: all three name the same commands and events.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { nativeCommands, nativeEvents } from "./commands";

const nativeDir = new URL("../../../native/", import.meta.url);
const read = (path: string) => readFileSync(new URL(path, nativeDir), "utf8");
const sorted = (names: Iterable<string>) => [...new Set(names)].sort();
const all = (text: string, pattern: RegExp) => [...text.matchAll(pattern)].map((m) => m[1]);

const table = read("src/commands/commands.cpp");
const bridge = read("BRIDGE.md");
const section = (heading: string) => {
  const start = bridge.indexOf(`## ${heading}`);
  const end = bridge.indexOf("\n## ", start + 1);
  return bridge.slice(start, end === -1 ? undefined : end);
};

describe("the native command table", () => {
  it("names the commands the launcher dispatches on, and BRIDGE.md lists the same", () => {
    const native = all(table, /(?:no_args|CommandSpec\{|launch_row<\w+>|game_files_row)\(?\s*"([a-z_]+)"/g);
    expect(native.length).toBeGreaterThan(0);
    expect(sorted(nativeCommands)).toEqual(sorted(native));
    const documented = all(section("Commands"), /^\| `([a-z_]+)` \|/gm);
    expect(sorted(nativeCommands)).toEqual(sorted(documented));
  });

  it("names the events the launcher emits, and BRIDGE.md lists the same", () => {
    const emitted = all(table, /emit\("([a-z-_]+)"/g);
    expect(sorted(Object.values(nativeEvents))).toEqual(sorted(emitted));
    const documented = all(section("Events"), /^\| `([a-z-_]+)` \|/gm);
    expect(sorted(Object.values(nativeEvents))).toEqual(sorted(documented));
    // Every example listener in the contract uses a listed event.
    for (const type of all(bridge, /"tovek:([a-z-_]+)"/g)) expect(Object.values(nativeEvents)).toContain(type);
  });
});
