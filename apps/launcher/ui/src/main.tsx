import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { loadSessionToken } from "./api/session";
import { loadSoundSettings, prepareSounds } from "./shared/sounds";
import "./app/theme.css";

// Before anything is drawn: the stored session and the sound settings.
loadSessionToken();
loadSoundSettings();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The sound system (seven preloading audio objects, which start the media engine) comes right
// after the first frame rather than before it: starting the media engine first delays the first
// picture by a few hundred milliseconds. A page that is not drawn (hidden) gets no animation
// frames, hence the time-out; prepareSounds runs once per page, so the later call does nothing.
requestAnimationFrame(() => {
  // The first frame drawn by the application itself (the start-up benchmark reports it).
  performance.mark("tovek-first-frame");
  setTimeout(prepareSounds, 0);
});
setTimeout(prepareSounds, 1000);
