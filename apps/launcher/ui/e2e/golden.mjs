// The golden record of the browser tests: what the real service answered to each test file.
//
// Every service a suite starts runs with TOVEK_GOLDEN_RECORD (see startService in support.mjs), so
// it appends one line per answered request: method, path, status and body, with passwords,
// tokens, codes and other secrets already replaced by the service itself. After the run, the
// lines of each suite are reduced to a deterministic projection and compared with the committed
// file golden/<suite>.jsonl (`node e2e/run.mjs --update-golden` writes them instead).
//
// The projection: the browser polls (the wallet, the lobby list, the ranked session, chat) on
// timers, so how often a request is sent, and in which order requests from different parts of
// the page interleave, follow the machine's speed. What does not is which answers were given. So
// a suite's golden file is the set of distinct (method, path, status, body) tuples, sorted, after
// normalising what differs from run to run:
//   - record ids ("usr_" and a UUID) become "<usr>" (not numbered: first appearance is timing),
//     as do the stand-ins' ids ("cs_local_" and 32 hex digits);
//   - the two names in a direct chat's title are put in order (they come in the order of the
//     members' random ids);
//   - ISO times "<time>", loopback ports "<port>";
//   - the time stamps the suites put into names and addresses (Date.now() in decimal or base 36,
//     recognised by their value lying within a day of the run) "<now>";
//   - answers of polled reads whose content passes through states at the page's pace would keep
//     method, path and status only (`pacedReads` below, each with its reason; none is needed so
//     far: every polled read answered the same set of states in repeated runs, also on two
//     busy cores).
// Only /api paths count: the rest is the built interface (hashed file names), not the service.

import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";

export const goldenDir = new URL("./golden/", import.meta.url).pathname;

// [method, path pattern, reason]: reads whose body is not kept in the projection.
const pacedReads = [];

const day = 24 * 60 * 60 * 1000;

function normaliseText(text, now) {
  const near = (ms) => Math.abs(ms - now) < day;
  return text
    .replace(/(?<![a-z])([a-z]+)_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g, "<$1>")
    .replace(/(?<![a-z0-9])([a-z]+(?:_[a-z]+)*)_[0-9a-f]{32}(?![0-9a-f])/g, "<$1>")
    .replace(/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?Z/g, "<time>")
    .replace(/127\.0\.0\.1(:|%3A)[0-9]+/g, "127.0.0.1$1<port>")
    .replace(/(?<![0-9])1[0-9]{12}/g, (m) => (near(Number(m)) ? "<now>" : m))
    .replace(/[0-9a-z]{8}(?![0-9a-z])/g, (m) => (near(parseInt(m, 36)) ? "<now>" : m));
}

// A direct chat is titled "A / B" with its members in the order of their random ids: the names
// are put in order so that the title does not depend on which id came out smaller.
function canonicalBody(body) {
  if (!body.includes('"dm"')) return body;
  let value;
  try {
    value = JSON.parse(body);
  } catch {
    return body;
  }
  const visit = (v) => {
    if (Array.isArray(v)) v.forEach(visit);
    else if (v && typeof v === "object") {
      if (v.type === "dm" && typeof v.title === "string") v.title = v.title.split(" / ").sort().join(" / ");
      Object.values(v).forEach(visit);
    }
  };
  visit(value);
  return JSON.stringify(value);
}

/** The projection of one suite's recorded lines: sorted distinct normalised JSON lines. */
export function project(lines, now) {
  const tuples = new Set();
  for (const line of lines) {
    if (!line.trim()) continue;
    const r = JSON.parse(line);
    if (!r.path.startsWith("/api/") && r.path !== "/api") continue;
    const path = normaliseText(r.path, now);
    const paced = pacedReads.some(([method, pattern]) => method === r.method && pattern.test(path));
    const body = paced ? "<paced>" : normaliseText(canonicalBody(r.body), now);
    tuples.add(JSON.stringify({ method: r.method, path, status: r.status, body }));
  }
  return [...tuples].sort();
}

/** The record file for a service started by the suite running in this process (numbered). */
let started = 0;
export function recordFileForService() {
  const dir = process.env.TOVEK_E2E_GOLDEN_DIR;
  if (!dir) return undefined;
  const suite = basename(process.argv[1] ?? "unknown", ".test.mjs");
  started += 1;
  return join(dir, `${suite}.${process.pid}.${started}.jsonl`);
}

/**
 * Compares (or with `update` writes) the projections of the records in `recordDir` against the
 * committed files. Answers [{ suite, ok, message }], one per suite that ran or has a golden file.
 */
export function checkGolden(recordDir, { now, update = false, suites }) {
  const bySuite = new Map();
  for (const name of readdirSync(recordDir).filter((n) => n.endsWith(".jsonl"))) {
    const suite = name.split(".")[0];
    const lines = readFileSync(join(recordDir, name), "utf8").split("\n");
    bySuite.set(suite, [...(bySuite.get(suite) ?? []), ...lines]);
  }
  for (const suite of suites) if (!bySuite.has(suite)) bySuite.set(suite, []);
  const results = [];
  if (update) mkdirSync(goldenDir, { recursive: true });
  for (const [suite, lines] of [...bySuite].sort()) {
    const text = project(lines, now).map((l) => `${l}\n`).join("");
    const file = join(goldenDir, `${suite}.jsonl`);
    if (update) {
      if (text) writeFileSync(file, text);
      else rmSync(file, { force: true });
      results.push({ suite, ok: true, message: `wrote ${file}` });
      continue;
    }
    const committed = existsSync(file) ? readFileSync(file, "utf8") : "";
    if (committed === text) {
      results.push({ suite, ok: true, message: "answered as recorded" });
      continue;
    }
    const want = new Set(committed.split("\n").filter(Boolean));
    const got = new Set(text.split("\n").filter(Boolean));
    const missing = [...want].filter((l) => !got.has(l));
    const extra = [...got].filter((l) => !want.has(l));
    const show = (sign, list) => list.slice(0, 20).map((l) => `${sign} ${l.slice(0, 600)}`).join("\n");
    results.push({
      suite,
      ok: false,
      message:
        `answers differ from golden/${suite}.jsonl (- committed, not given now; + given now, not committed):\n` +
        `${show("-", missing)}\n${show("+", extra)}`,
    });
  }
  return results;
}
