import type { Lobby } from "../api/types";

/** Shown until the first lobby list arrives from the service. */
export const placeholderLobbies: Lobby[] = [
  {
    id: "lobby_sample",
    name: "Evening scrims",
    size: 3,
    privacy: "public",
    mapId: "forest-basin",
    status: "forming",
    mode: "tovek",
    createdAt: "2026-01-01T00:00:00.000Z",
    members: [
      { userId: "usr_sample_host", displayName: "Captain Aldric", team: 0, slot: 0, factionId: "tidescale", ready: false },
      { userId: "", displayName: "Open", team: null, slot: null, factionId: null },
    ],
  },
];
