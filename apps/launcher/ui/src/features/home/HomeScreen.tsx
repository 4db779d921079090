// The home screen ("Command Center"): the Bootcamp recommendation, the main panel with the status
// line and the compact create-game form, and the downloads panel.

import type { ReactNode } from "react";
import { ExternalLink, RefreshCw } from "lucide-react";
import { useFrame } from "../../app/frame";
import { currentPlatform } from "../../api/platform";
import { downloadAddress, fallbackVersion, manualUpdateCheck } from "../../play/updates";
import { BootcampRecommendationPanel } from "../../play/BootcampRecommendation";
import { InstallGameButton } from "../../play/InstallGameButton";
import { InstallProgress } from "../../play/InstallProgressPanel";
import heroArt from "../../assets/hero.svg";
import "./home.css";

/** `createGame` is the compact create-game form of the online-play screens, drawn in the main panel. */
export function HomeScreen({ createGame }: { createGame?: ReactNode }) {
  const frame = useFrame();
  const manifest = frame.releaseManifest;
  const address = downloadAddress(manifest);
  return (
    <section className="screen">
      <div className="grid">
        <BootcampRecommendationPanel />
        <article className="panel home-main">
          <img className="hero-art" src={heroArt} alt="" />
          <span className="eyebrow">Tovek prepares after login</span>
          <h2>Queue, lobby, update, launch.</h2>
          <p className="home-status" data-testid="home-status">{frame.status}</p>
          {createGame}
        </article>
        <article className="panel" aria-labelledby="downloads-heading">
          <h2 id="downloads-heading">Downloads</h2>
          <dl className="rows">
            <div><dt>Platform</dt><dd>{currentPlatform()}</dd></div>
            <div><dt>Launcher</dt><dd>{manifest?.launcherVersion ?? fallbackVersion}</dd></div>
            <div><dt>Game</dt><dd>{manifest?.gameVersion ?? fallbackVersion}</dd></div>
          </dl>
          <InstallProgress />
          <div className="actions">
            <InstallGameButton />
            <button type="button" className="secondary" onClick={() => void manualUpdateCheck(frame)}>
              <RefreshCw aria-hidden size={16} /> Launcher Update
            </button>
          </div>
          {address && (
            <a className="download-link" href={address} target="_blank" rel="noreferrer" download>
              <ExternalLink aria-hidden size={14} /> Open Tovek download
            </a>
          )}
        </article>
      </div>
    </section>
  );
}
