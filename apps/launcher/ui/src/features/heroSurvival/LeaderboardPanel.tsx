// The Hero Survival leaderboard beside the room panel. A stand-in until the single-player
// leaderboards fill it; the Hero Survival view renders whatever this module exports.

export function HeroSurvivalLeaderboard() {
  return (
    <article className="panel" aria-label="Hero Survival leaderboard" data-testid="hero-survival-leaderboard">
      <h2>Hero Survival leaderboard</h2>
      <p className="muted">Leaderboard results appear here.</p>
    </article>
  );
}
