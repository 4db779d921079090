import { describe, expect, it } from "vitest";
import { compareVersions } from "./versions";

describe("compareVersions", () => {
  it.each([
    ["1.2", "1.2.0", 0],
    ["1.2.0-beta", "1.2.0", 0],
    ["0.10.0", "0.9.9", 1],
    ["0.2.2", "0.2.3", -1],
    ["3rc1", "3", 0],
    ["3rc1", "2.9", 1],
    ["1.2.0+build7", "1.2.0", 0],
    ["1.2.0+7", "1.2.0", 1],
    ["v1", "0.0.1", -1],
    ["", "0", 0],
  ])("%j against %j is %i", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
    expect(compareVersions(b, a)).toBe(-expected || 0);
  });
});
