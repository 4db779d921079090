import { useFrame } from "./frame";
import { viewTitles } from "./views";

export function TopBar() {
  const { view, displayName } = useFrame();
  return (
    <header className="topbar">
      <div>
        <span className="eyebrow">Cross-platform launcher</span>
        <h1>{viewTitles[view]}</h1>
      </div>
      <div className="profile-chip" data-testid="profile-chip">
        <span className="dot" aria-hidden />
        <span>{displayName}</span>
      </div>
    </header>
  );
}
