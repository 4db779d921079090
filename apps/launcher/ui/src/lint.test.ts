// @vitest-environment node
/// <reference types="node" />
// The lint rules (eslint.config.js: layers, feature boundaries, no cycles) run with the unit
// tests, so a forbidden import fails the suite like any other fault.
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

describe("lint", () => {
  it("finds no problem in the interface's sources", async () => {
    const eslint = new ESLint({ cwd: fileURLToPath(new URL("..", import.meta.url)) });
    const results = await eslint.lintFiles(["src"]);
    const problems = results.flatMap((result) =>
      result.messages.map((m) => `${result.filePath.replace(/^.*\/src\//, "src/")}:${m.line} ${m.ruleId ?? ""} ${m.message}`),
    );
    expect(problems).toEqual([]);
  }, 120_000);
});
