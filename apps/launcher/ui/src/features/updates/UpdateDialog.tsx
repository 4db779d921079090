// The update dialog: a modal over the whole window while an update prompt is held.

import { useEffect, useRef } from "react";
import { ChevronDown, Download, FileText, RefreshCw } from "lucide-react";
import { useFrame } from "../../app/frame";
import {
  dialogButtons, dialogTitle, dismissPrompt, gameRow, installPendingUpdates, launcherNote,
  launcherRow, restartLauncher,
} from "../../play/updates";
import { InstallProgress } from "../../play/InstallProgressPanel";

export function UpdateDialog() {
  const frame = useFrame();
  const prompt = frame.updatePrompt;
  const dialogRef = useRef<HTMLDivElement>(null);
  const open = prompt !== null;
  useEffect(() => {
    if (open) dialogRef.current?.focus();
  }, [open]);
  if (!prompt) return null;

  const title = dialogTitle(prompt);
  const launcher = launcherRow(prompt, frame.launcherVersion);
  const game = gameRow(prompt, frame.releaseManifest?.gameVersion);
  const note = launcherNote(prompt);
  const buttons = dialogButtons(prompt, frame.updateInstalling);
  const dismiss = () => dismissPrompt(frame);

  return (
    <div className="modal-backdrop">
      <div className="panel update-dialog" role="dialog" aria-modal="true" aria-labelledby="update-dialog-title"
        ref={dialogRef} tabIndex={-1} data-testid="update-dialog"
        onKeyDown={(event) => {
          if (event.key === "Escape" && !buttons.dismissDisabled) dismiss();
        }}>
        <div className="dialog-head">
          <div>
            <span className="eyebrow">Tovek updater</span>
            <h2 id="update-dialog-title">{title}</h2>
          </div>
          <button type="button" className="icon-button" title="Dismiss update" aria-label="Dismiss update"
            disabled={buttons.dismissDisabled} onClick={dismiss}>
            <ChevronDown aria-hidden size={16} />
          </button>
        </div>
        <dl className="update-rows">
          <div className={launcher.highlighted ? "update-row highlighted" : "update-row"} data-testid="update-row-launcher">
            <dt><RefreshCw aria-hidden size={16} /> Launcher</dt>
            <dd>{launcher.text}</dd>
          </div>
          <div className={game.highlighted ? "update-row highlighted" : "update-row"} data-testid="update-row-game">
            <dt><Download aria-hidden size={16} /> Game</dt>
            <dd>{game.text}</dd>
          </div>
        </dl>
        {note && <p className="muted small" data-testid="update-note"><FileText aria-hidden size={14} /> {note}</p>}
        <InstallProgress />
        <div className="actions">
          {buttons.restart ? (
            <button type="button" className="primary" onClick={() => void restartLauncher(frame)}>
              <RefreshCw aria-hidden size={16} /> Restart Tovek
            </button>
          ) : buttons.install && (
            <button type="button" className="primary" disabled={buttons.install.disabled}
              onClick={() => void installPendingUpdates(frame)}>
              {buttons.install.label}
            </button>
          )}
          <button type="button" className="secondary" disabled={buttons.laterDisabled} onClick={dismiss}>Later</button>
        </div>
      </div>
    </div>
  );
}
