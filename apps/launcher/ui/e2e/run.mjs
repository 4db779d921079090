#!/usr/bin/env node
// Runs the browser end-to-end tests with node's test runner: progress on standard output, and a
// JUnit report (one testcase per test) when `--junit FILE` is given. Exits non-zero on failure.
//
// Environment: TOVEK_BUILD_DIR, the CMake build folder holding backend/tovek-service and
// apps/launcher/ui-dist.

import { spawn } from "node:child_process";
import { mkdirSync, readdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const junitAt = argv.indexOf("--junit");
const junitFile = junitAt >= 0 ? argv[junitAt + 1] : undefined;
if (junitAt >= 0 && !junitFile) {
  console.error("usage: node e2e/run.mjs [--junit FILE]");
  process.exit(2);
}

const files = readdirSync(here)
  .filter((name) => name.endsWith(".test.mjs"))
  .sort()
  .map((name) => join(here, name));

const args = ["--test", "--test-concurrency=1", "--test-reporter=spec", "--test-reporter-destination=stdout"];
if (junitFile) {
  mkdirSync(dirname(resolve(junitFile)), { recursive: true });
  args.push("--test-reporter=junit", `--test-reporter-destination=${resolve(junitFile)}`);
}
args.push(...files);

const child = spawn(process.execPath, args, { stdio: "inherit", env: process.env });
child.on("exit", (code, signal) => process.exit(signal ? 1 : (code ?? 1)));
