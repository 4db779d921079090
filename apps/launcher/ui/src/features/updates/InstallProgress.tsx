// The progress bar of a running game download or install.

import { useFrame } from "../../app/frame";
import { progressText, useInstallProgress } from "../../play/installProgress";

export function InstallProgress() {
  const { gamePreparing } = useFrame();
  const progress = useInstallProgress(gamePreparing);
  if (!progress) return null;
  const text = progressText(progress);
  const known = progress.bytesTotal > 0;
  return (
    <div className="install-progress" data-testid="install-progress">
      <progress aria-label="Game download progress" max={known ? progress.bytesTotal : undefined}
        value={known ? progress.bytesDone : undefined} />
      <span className="muted">{text}</span>
    </div>
  );
}
