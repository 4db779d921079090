// The Settings screen: where the launcher talks to, versions, the log, the status line, the
// install and update buttons, the game files check and the interface sounds.

import type { ReactNode } from "react";
import { FileText, RefreshCw } from "lucide-react";
import { useFrame } from "../../app/frame";
import { apiBaseUrl } from "../../shared/config";
import { downloadAddress, fallbackVersion, manualUpdateCheck } from "../../play/updates";
import { InstallGameButton } from "../../play/InstallGameButton";
import { InstallProgress } from "../../play/InstallProgressPanel";
import { GameFilesSettings } from "./GameFilesSettings";
import { SoundSettings } from "./SoundSettings";

/** `children`: further sections the app places below these (the account's, for one). */
export function SettingsScreen({ children }: { children?: ReactNode } = {}) {
  const frame = useFrame();
  const manifest = frame.releaseManifest;
  const address = downloadAddress(manifest);
  return (
    <section className="screen">
      <article className="panel">
        <h2>Settings</h2>
        <dl className="rows">
          <div><dt>API</dt><dd>{apiBaseUrl}</dd></div>
          <div><dt>Install path</dt><dd>Managed by launcher</dd></div>
          <div><dt>Launcher version</dt><dd>{manifest?.launcherVersion ?? fallbackVersion}</dd></div>
          <div><dt>Game version</dt><dd>{manifest?.gameVersion ?? fallbackVersion}</dd></div>
          <div><dt>Log</dt><dd data-testid="settings-log">{frame.launcherLogPath || "Available in the desktop launcher"}</dd></div>
          <div><dt>Status</dt><dd data-testid="settings-status">{frame.status}</dd></div>
        </dl>
        <InstallProgress />
        <div className="actions">
          <InstallGameButton />
          <button type="button" className="secondary" onClick={() => void manualUpdateCheck(frame)}>
            <RefreshCw aria-hidden size={16} /> Check Launcher Update
          </button>
        </div>
        <GameFilesSettings />
        <SoundSettings />
        {frame.launcherLogPath && (
          <p className="muted note"><FileText aria-hidden size={14} /> Unity logs are written beside this launcher log.</p>
        )}
        {address && (
          <a className="download-link" href={address} target="_blank" rel="noreferrer" download>Tovek artifact link</a>
        )}
      </article>
      {children}
    </section>
  );
}
