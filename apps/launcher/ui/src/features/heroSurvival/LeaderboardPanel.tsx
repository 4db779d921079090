// The Hero Survival leaderboard beside the room panel: the single-player leaderboards fixed to
// the Hero Survival mode.

import { LeaderboardsPanel } from "../../play/LeaderboardsPanel";

export function HeroSurvivalLeaderboard() {
  return <LeaderboardsPanel mode="hero_survival" locked />;
}
