import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { loadSessionToken } from "./api/session";
import { loadSoundSettings, prepareSounds } from "./shared/sounds";
import "./app/theme.css";

// Before anything is drawn: the stored session, the sound settings and the sound system.
loadSessionToken();
loadSoundSettings();
prepareSounds();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The first frame drawn by the application itself (the start-up benchmark reports it).
requestAnimationFrame(() => performance.mark("tovek-first-frame"));
