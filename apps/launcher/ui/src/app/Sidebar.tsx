import { LogOut, RefreshCw, Swords } from "lucide-react";
import { useFrame } from "./frame";
import { navigation } from "./views";

export function Sidebar({ onCheckForUpdates }: { onCheckForUpdates(): void }) {
  const frame = useFrame();
  const releaseLauncher = frame.releaseManifest?.launcherVersion;
  const gameBuild = frame.installedGameVersion ?? frame.releaseManifest?.gameVersion ?? "0.1.0";
  return (
    <aside className="sidebar">
      <div className="brand">
        <Swords aria-hidden size={26} />
        <div>
          <strong>Tovek</strong>
          <span className="muted" data-testid="brand-version">
            {releaseLauncher ? `Launcher ${releaseLauncher}` : "Launcher"}
          </span>
        </div>
      </div>
      <nav aria-label="Views">
        {navigation.map(({ id, label, icon: Icon }) => (
          <button key={id} type="button" className={frame.view === id ? "nav active" : "nav"}
            aria-current={frame.view === id ? "page" : undefined} onClick={() => frame.setView(id)}>
            <Icon aria-hidden size={18} />
            <span>{label}</span>
          </button>
        ))}
        {frame.signedIn && (
          <button type="button" className="nav" onClick={frame.logOut}>
            <LogOut aria-hidden size={18} />
            <span>Log out</span>
          </button>
        )}
      </nav>
      <div className="build-box">
        <div>
          <span className="eyebrow">Game build</span>
          <strong data-testid="game-build">{gameBuild}</strong>
        </div>
        <button type="button" className="icon-button" title="Check for updates"
          aria-label="Check for updates" onClick={onCheckForUpdates}>
          <RefreshCw aria-hidden size={16} />
        </button>
      </div>
    </aside>
  );
}
