import { describe, expect, it } from "vitest";
import { gameFilesText } from "./gameFiles";

const report = (problems: { path: string; problem: string }[], repaired = 0) => ({
  version: "1.0.1", files: 12, bytes: 1000, problems, repaired, downloadedBytes: 0,
});

describe("game files text", () => {
  it.each([
    [report([]), false, "All 12 files of Tovek 1.0.1 are intact."],
    [report([{ path: "a", problem: "missing" }, { path: "b", problem: "changed" }, { path: "c", problem: "changed" }]),
      false, "3 of 12 files of Tovek 1.0.1 need repair (1 missing, 2 changed)."],
    [report([{ path: "a", problem: "changed" }]), false, "1 of 12 files of Tovek 1.0.1 need repair (1 changed)."],
    [report([{ path: "a", problem: "missing" }], 1), true, "Repaired 1 file of Tovek 1.0.1."],
    [report([]), true, "All 12 files of Tovek 1.0.1 are intact; nothing to repair."],
    [{ ...report([]), files: 1 }, false, "The 1 file of Tovek 1.0.1 is intact."],
  ])("%j (repair %s) reads %j", (r, repair, text) => {
    expect(gameFilesText(r, repair)).toBe(text);
  });
});
