// The interface's own single-player content: the Bootcamp lesson, the campaigns and the modes the
// leaderboard and history selectors offer.

export const bootcampLesson = {
  id: "tovek-fundamentals",
  name: "Tovek Fundamentals",
  duration: "3 fights",
  status: "Available",
  description:
    "A guided first lesson that teaches the core loop without a buy timer: build Archers, take the center, add Knights, then finish with persistent army groups and formation commands.",
  whatYouLearn: [
    "Buy units and start fights when ready",
    "Scout your army, the center, and the enemy",
    "Use attack-move to take ground",
    "Assign live control groups with Alt+Q and Alt+W",
    "Create Army Groups that refill every round",
    "Use Hold stance, Circle formation, and A-move",
  ],
} as const;

export interface Campaign {
  id: string;
  name: string;
  enemyFactionId: string;
  roundsToWin: number;
  tagline: string;
  description: string;
}

/** The first campaign is the one every automatic start uses. */
export const campaigns: readonly Campaign[] = [
  {
    id: "deathless-king",
    name: "Throne of the Deathless King",
    enemyFactionId: "undead",
    roundsToWin: 13,
    tagline: "Break the grave crown",
    description:
      "March through the Deathless King's grave host and end the throne that keeps the dead at war.",
  },
];

export const singlePlayerModes = [
  { id: "campaign", label: "Campaign" },
  { id: "tutorial", label: "Bootcamp" },
  { id: "assault", label: "Assault" },
  { id: "holdout", label: "Holdout" },
  { id: "hero_survival", label: "Hero Survival" },
] as const;

export type SinglePlayerMode = (typeof singlePlayerModes)[number]["id"];
