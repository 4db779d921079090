import { BootcampRecommendationPanel } from "../onboarding/BootcampRecommendation";
import heroArt from "../../assets/hero.svg";

export function HomeScreen() {
  return (
    <section className="screen">
      <div className="hero-banner" style={{ backgroundImage: `url("${heroArt}")` }}>
        <span className="eyebrow">Tovek</span>
        <h2>Command Center</h2>
      </div>
      <div className="grid">
        <BootcampRecommendationPanel />
        <article className="panel placeholder-panel" data-testid="placeholder-screen">
          <h2>Game status</h2>
          <p className="muted">Game preparation and updates appear here.</p>
        </article>
      </div>
    </section>
  );
}
