// @vitest-environment node
/// <reference types="node" />
// The launcher version the page assumes before the native half answers is the project's own.
import { readFileSync } from "node:fs";
import { expect, it } from "vitest";
import { defaultLauncherVersion } from "./frame";

it("the page's default launcher version is the version the project builds", () => {
  const project = readFileSync(new URL("../../../../../CMakeLists.txt", import.meta.url), "utf8");
  const version = /project\(tovek VERSION (\d+\.\d+\.\d+)/.exec(project)?.[1];
  expect(version).toBeDefined();
  expect(defaultLauncherVersion).toBe(version);
});
