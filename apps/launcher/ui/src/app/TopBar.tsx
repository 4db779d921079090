import { serviceUnreachableText } from "../api/connection";
import { useConnection } from "../api/useConnection";
import { useFrame } from "./frame";
import { viewTitles } from "./views";

export function TopBar() {
  const { view, displayName } = useFrame();
  const { reachable } = useConnection();
  const presence = reachable ? "Connected" : "Not connected";
  return (
    <header className="topbar">
      <div>
        <span className="eyebrow">Cross-platform launcher</span>
        <h1>{viewTitles[view]}</h1>
      </div>
      {!reachable && (
        <p className="connection-notice" role="alert" data-testid="connection-notice">{serviceUnreachableText}</p>
      )}
      <div className="profile-chip" data-testid="profile-chip" title={displayName}>
        <span className={reachable ? "dot" : "dot offline"} role="img" aria-label={presence} title={presence}
          data-testid="presence-dot" />
        <span className="truncate">{displayName}</span>
      </div>
    </header>
  );
}
