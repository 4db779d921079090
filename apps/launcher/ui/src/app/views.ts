// The views of the launcher, in navigation order. `postgame` has no navigation entry; it is
// reached only when a watched match completes.

import type { LucideIcon } from "lucide-react";
import {
  Activity, Award, Gamepad2, History, MessageSquare, Play, Settings, Shield, ShoppingCart, Swords,
  Trophy, UserPlus, Users,
} from "lucide-react";

export type ViewId =
  | "home" | "tutorial" | "singleplayer" | "heroSurvival" | "tovek" | "ranked" | "rewards" | "shop"
  | "lobbies" | "friends" | "chat" | "history" | "settings" | "postgame";

export interface NavigationEntry {
  id: Exclude<ViewId, "postgame">;
  label: string;
  icon: LucideIcon;
}

export const navigation: readonly NavigationEntry[] = [
  { id: "home", label: "Home", icon: Activity },
  { id: "tutorial", label: "Bootcamp", icon: Play },
  { id: "singleplayer", label: "Single Player", icon: Swords },
  { id: "heroSurvival", label: "Hero Survival", icon: Trophy },
  { id: "tovek", label: "Multiplayer", icon: Gamepad2 },
  { id: "ranked", label: "Ranked", icon: Shield },
  { id: "rewards", label: "Rewards", icon: Award },
  { id: "shop", label: "Shop", icon: ShoppingCart },
  { id: "lobbies", label: "Lobbies", icon: Users },
  { id: "friends", label: "Friends", icon: UserPlus },
  { id: "chat", label: "Chat", icon: MessageSquare },
  { id: "history", label: "History", icon: History },
  { id: "settings", label: "Settings", icon: Settings },
];

export const viewTitles: Record<ViewId, string> = {
  home: "Command Center",
  tutorial: "Bootcamp",
  singleplayer: "Single Player",
  heroSurvival: "Hero Survival",
  tovek: "Multiplayer",
  ranked: "Ranked",
  rewards: "Rewards",
  shop: "Shop",
  lobbies: "Custom Lobbies",
  friends: "Friends",
  chat: "Chat",
  history: "Match History",
  settings: "Settings",
  postgame: "Post Game",
};
