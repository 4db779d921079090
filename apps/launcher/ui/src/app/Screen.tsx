// Which screen the main area shows for the current view.

import { HomeScreen } from "../features/home/HomeScreen";
import { BootcampRecommendationStrip } from "../features/onboarding/BootcampRecommendation";
import { PlaceholderScreen } from "../features/placeholder/PlaceholderScreen";
import { SettingsScreen } from "../features/settings/SettingsScreen";
import chatArt from "../assets/chat.svg";
import friendsArt from "../assets/friends.svg";
import { useFrame } from "./frame";
import { viewTitles } from "./views";

export function Screen() {
  const { view } = useFrame();
  switch (view) {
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
      return <SettingsScreen />;
    default:
      return <PlaceholderScreen title={viewTitles[view]} />;
  }
}
