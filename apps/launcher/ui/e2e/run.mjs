#!/usr/bin/env node
// Runs the browser end-to-end tests with node's test runner: progress on standard output, and a
// JUnit report (one testcase per test) when `--junit FILE` is given. Exits non-zero on failure.
//
// Environment: TOVEK_BUILD_DIR, the CMake build folder holding backend/tovek-service and
// apps/launcher/ui-dist.
//
// Afterwards what the service answered to each suite is compared with its committed golden file
// (see golden.mjs); a difference fails the run, and with --junit it is reported as a testcase of
// its own per suite in FILE's folder (ui-e2e-golden.xml). `--update-golden` writes the golden
// files instead (review the diff it leaves).

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { checkGolden } from "./golden.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const junitAt = argv.indexOf("--junit");
const junitFile = junitAt >= 0 ? argv[junitAt + 1] : undefined;
if (junitAt >= 0 && !junitFile) {
  console.error("usage: node e2e/run.mjs [--junit FILE] [--update-golden]");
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

const updateGolden = argv.includes("--update-golden");
const recordDir = mkdtempSync(join(tmpdir(), "tovek-e2e-golden-"));
const env = { ...process.env, TOVEK_E2E_GOLDEN_DIR: recordDir };
const child = spawn(process.execPath, args, { stdio: "inherit", env });
child.on("exit", (code, signal) => {
  let status = signal ? 1 : (code ?? 1);
  const suites = files.map((f) => f.split("/").at(-1).replace(/\.test\.mjs$/, ""));
  const results = checkGolden(recordDir, { now: Date.now(), update: updateGolden, suites });
  rmSync(recordDir, { recursive: true, force: true });
  console.log("golden answers:");
  for (const r of results) console.log(`  ${r.ok ? "✔" : "✖"} ${r.suite}: ${r.message}`);
  if (results.some((r) => !r.ok)) status = status || 1;
  if (junitFile) {
    const escape = (t) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
    const cases = results.map((r) => `  <testcase classname="golden" name="${escape(r.suite)}">` +
      (r.ok ? "" : `<failure message="answers differ">${escape(r.message)}</failure>`) + "</testcase>");
    writeFileSync(join(dirname(resolve(junitFile)), "ui-e2e-golden.xml"),
      `<?xml version="1.0" encoding="utf-8"?>\n<testsuites>\n<testsuite name="ui-e2e-golden" tests="${results.length}">\n` +
      `${cases.join("\n")}\n</testsuite>\n</testsuites>\n`);
  }
  process.exit(status);
});
