// Which screen the main area shows for the current view.

import { HeroSurvivalScreen } from "../features/heroSurvival/HeroSurvivalScreen";
import { HomeScreen } from "../features/home/HomeScreen";
import { HistoryScreen } from "../features/history/HistoryScreen";
import { CreateGameForm } from "../features/lobbies/CreateGameForm";
import { LobbyBrowser } from "../features/lobbies/LobbyBrowser";
import { MultiplayerScreen } from "../features/lobbies/MultiplayerScreen";
import { useAutoLaunch } from "../features/lobbies/useAutoLaunch";
import { RankedScreen } from "../features/ranked/RankedScreen";
import { PlaceholderScreen } from "../features/placeholder/PlaceholderScreen";
import { PostGameScreen } from "../features/postgame/PostGameScreen";
import { SettingsScreen } from "../features/settings/SettingsScreen";
import { AccountSettings } from "../features/account/AccountSettings";
import { SinglePlayerScreen } from "../features/singleplayer/SinglePlayerScreen";
import { TutorialScreen } from "../features/singleplayer/TutorialScreen";
import { ChatScreen } from "../features/chat/ChatScreen";
import { FriendsScreen } from "../features/friends/FriendsScreen";
import { RewardsScreen } from "../features/rewards/RewardsScreen";
import { ShopScreen } from "../features/shop/ShopScreen";
import { useEffect } from "react";
import { useFrame } from "./frame";
import { viewTitles } from "./views";

export function Screen() {
  const { view } = useFrame();
  useAutoLaunch();
  // Each screen opens at its top, not where the page was scrolled on the one before.
  useEffect(() => {
    window.scrollTo?.(0, 0);
  }, [view]);
  switch (view) {
    case "tovek":
      return <MultiplayerScreen />;
    case "lobbies":
      return <LobbyBrowser />;
    case "heroSurvival":
      return <HeroSurvivalScreen />;
    case "ranked":
      return <RankedScreen />;
    case "home":
      return <HomeScreen createGame={<CreateGameForm compact />} />;
    case "tutorial":
      return <TutorialScreen />;
    case "singleplayer":
      return <SinglePlayerScreen />;
    case "history":
      return <HistoryScreen />;
    case "postgame":
      return <PostGameScreen />;
    case "chat":
      return <ChatScreen />;
    case "friends":
      return <FriendsScreen />;
    case "shop":
      return <ShopScreen />;
    case "rewards":
      return <RewardsScreen />;
    case "settings":
      return (
        <SettingsScreen>
          <AccountSettings />
        </SettingsScreen>
      );
    default:
      return <PlaceholderScreen title={viewTitles[view]} />;
  }
}
