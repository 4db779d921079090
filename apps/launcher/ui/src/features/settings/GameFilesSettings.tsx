// "Verify game files" and "Repair" in Settings: checks the installed build against its content
// index, and rebuilds the damaged or missing files from the chunks that differ.

import { useState } from "react";
import { ShieldCheck, Wrench } from "lucide-react";
import { isDesktopShell } from "../../native/bridge";
import { repairGameFiles, verifyGameFiles, type GameFilesReport } from "../../play/gamePreparation";
import { progressText, useInstallProgress } from "../../play/installProgress";
import { useFrame } from "../../app/frame";
import { gameFilesText } from "./gameFiles";

export function GameFilesSettings() {
  const { gamePreparing } = useFrame();
  const [running, setRunning] = useState<"verify" | "repair" | null>(null);
  const [text, setText] = useState("");
  const [report, setReport] = useState<GameFilesReport | null>(null);
  const progress = useInstallProgress(running !== null);
  if (!isDesktopShell) return null;

  const run = async (repair: boolean) => {
    setRunning(repair ? "repair" : "verify");
    setText(repair ? "Repairing game files..." : "Verifying game files...");
    try {
      const answer = repair ? await repairGameFiles() : await verifyGameFiles();
      setReport(repair ? { ...answer, problems: [] } : answer);
      setText(gameFilesText(answer, repair));
    } catch (failure) {
      setText(typeof failure === "string" ? failure : "Could not check the game files.");
    } finally {
      setRunning(null);
    }
  };
  const busy = running !== null || gamePreparing;
  return (
    <section className="game-files" aria-label="Game files" style={{ marginBottom: "1rem" }}>
      <h3>Game files</h3>
      <div className="actions">
        <button type="button" className="secondary" disabled={busy} onClick={() => void run(false)}>
          <ShieldCheck aria-hidden size={16} /> Verify game files
        </button>
        <button type="button" className="secondary" disabled={busy || !report || report.problems.length === 0}
          onClick={() => void run(true)}>
          <Wrench aria-hidden size={16} /> Repair
        </button>
      </div>
      {running && progress && <p className="muted">{progressText(progress)}</p>}
      {text && <p className="muted" data-testid="game-files-status">{text}</p>}
    </section>
  );
}
