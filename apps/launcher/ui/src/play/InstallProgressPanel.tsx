// The progress bar of a running game download or install, with pause, resume and cancel.

import { useEffect, useState } from "react";
import { Pause, Play, X } from "lucide-react";
import { useFrame } from "../app/frame";
import { cancelGameInstall, pauseGameInstall, resumeGameInstall } from "./gamePreparation";
import { progressText, useInstallProgress } from "./installProgress";
import { isDesktopShell } from "../native/bridge";

export function InstallProgress() {
  const { gamePreparing } = useFrame();
  const progress = useInstallProgress(gamePreparing);
  const [paused, setPaused] = useState(false);
  const running = progress !== null;
  useEffect(() => {
    if (!running) setPaused(false);
  }, [running]);
  if (!progress) return null;
  const text = paused ? `Paused · ${progressText({ ...progress, rate: null })}` : progressText(progress);
  const known = progress.bytesTotal > 0;
  const togglePause = async () => {
    try {
      if (paused) {
        await resumeGameInstall();
        setPaused(false);
      } else if (await pauseGameInstall()) {
        setPaused(true);
      }
    } catch {
      // The installation ended meanwhile; its own result tells the player.
    }
  };
  return (
    <div className="install-progress" data-testid="install-progress">
      <progress aria-label="Game download progress" max={known ? progress.bytesTotal : undefined}
        value={known ? progress.bytesDone : undefined} />
      <span className="muted">{text}</span>
      {isDesktopShell && (
        <div className="actions">
          <button type="button" className="secondary" onClick={() => void togglePause()}>
            {paused ? <Play aria-hidden size={14} /> : <Pause aria-hidden size={14} />} {paused ? "Resume" : "Pause"}
          </button>
          <button type="button" className="secondary" onClick={() => void cancelGameInstall().catch(() => false)}>
            <X aria-hidden size={14} /> Cancel
          </button>
        </div>
      )}
    </div>
  );
}
