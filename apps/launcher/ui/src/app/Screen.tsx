// Which screen the main area shows for the current view.

import { HeroSurvivalScreen } from "../features/heroSurvival/HeroSurvivalScreen";
import { HomeScreen } from "../features/home/HomeScreen";
import { LobbyBrowser } from "../features/lobbies/LobbyBrowser";
import { MultiplayerScreen } from "../features/lobbies/MultiplayerScreen";
import { RankedScreen } from "../features/ranked/RankedScreen";
import { useAutoLaunch } from "../features/lobbies/useAutoLaunch";
import { BootcampRecommendationStrip } from "../features/onboarding/BootcampRecommendation";
import { PlaceholderScreen } from "../features/placeholder/PlaceholderScreen";
import { SoundSettings } from "../features/settings/SoundSettings";
import chatArt from "../assets/chat.svg";
import friendsArt from "../assets/friends.svg";
import { useFrame } from "./frame";
import { viewTitles } from "./views";

export function Screen() {
  const { view } = useFrame();
  useAutoLaunch();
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
      return <HomeScreen />;
    case "tutorial":
      return (
        <PlaceholderScreen title={viewTitles.tutorial}>
          <BootcampRecommendationStrip />
        </PlaceholderScreen>
      );
    case "chat":
      return (
        <PlaceholderScreen title={viewTitles.chat}>
          <img className="illustration" src={chatArt} alt="" />
        </PlaceholderScreen>
      );
    case "friends":
      return (
        <PlaceholderScreen title={viewTitles.friends}>
          <img className="illustration" src={friendsArt} alt="" />
        </PlaceholderScreen>
      );
    case "settings":
      return (
        <PlaceholderScreen title={viewTitles.settings}>
          <article className="panel">
            <h2>Sound</h2>
            <SoundSettings />
          </article>
        </PlaceholderScreen>
      );
    default:
      return <PlaceholderScreen title={viewTitles[view]} />;
  }
}
