// What the Settings screen says about a check or repair of the installed game files.

import type { GameFilesReport } from "../../play/gamePreparation";

/** One line for a verify or repair answer. */
export function gameFilesText(report: GameFilesReport, repair: boolean): string {
  const n = report.problems.length;
  const files = `${report.files} file${report.files === 1 ? "" : "s"}`;
  const intact =
    report.files === 1 ? `The 1 file of Tovek ${report.version} is intact` : `All ${files} of Tovek ${report.version} are intact`;
  if (repair) {
    if (report.repaired === 0) return `${intact}; nothing to repair.`;
    return `Repaired ${report.repaired} file${report.repaired === 1 ? "" : "s"} of Tovek ${report.version}.`;
  }
  if (n === 0) return `${intact}.`;
  const missing = report.problems.filter((p) => p.problem === "missing").length;
  const changed = n - missing;
  const parts = [
    missing ? `${missing} missing` : "",
    changed ? `${changed} changed` : "",
  ].filter(Boolean);
  return `${n} of ${files} of Tovek ${report.version} need repair (${parts.join(", ")}).`;
}
