// @vitest-environment node
import { describe, expect, it } from "vitest";
import { platformFromName } from "./platform";

describe("platformFromName", () => {
  it.each([
    ["MacIntel", "macos"],
    ["macOS", "macos"],
    ["Win32", "windows"],
    ["WINDOWS", "windows"],
    ["Linux x86_64", "linux"],
    ["", "linux"],
    [undefined, "linux"],
    // "mac" is looked for first: a name with both reads as macos.
    ["darwin-mac-win", "macos"],
  ])("%s reads as %s", (name, expected) => {
    expect(platformFromName(name)).toBe(expected);
  });
});
