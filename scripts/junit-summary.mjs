// Sums every JUnit XML file in the given folder and prints the closing line
// "tests: N passed, N failed[, N skipped]". Exits 1 when anything failed or nothing ran.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
let passed = 0, failed = 0, skipped = 0;
for (const name of readdirSync(dir).filter((n) => n.endsWith(".xml")).sort()) {
  const xml = readFileSync(join(dir, name), "utf8");
  const cases = xml.match(/<testcase\b[\s\S]*?(?:\/>|<\/testcase>)/g) ?? [];
  let p = 0, f = 0, s = 0;
  for (const c of cases) {
    const head = c.match(/<testcase\b[^>]*>/)[0];
    if (/<(failure|error)\b/.test(c)) f++;
    else if (/<skipped\b/.test(c) || /status="(notrun|disabled|skipped)"/.test(head)) s++;
    else p++;
  }
  console.log(`  ${name}: ${p} passed, ${f} failed${s ? `, ${s} skipped` : ""}`);
  passed += p; failed += f; skipped += s;
}
console.log(`tests: ${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""}`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);
