// The interface-sound controls of the Settings screen.

import { useSyncExternalStore } from "react";
import {
  playSound, setSoundEnabled, setSoundVolume, soundSettings, subscribeSoundSettings,
} from "../../shared/sounds";

export function volumePercent(volume: number): string {
  return `${Math.round(volume * 100)}%`;
}

export function SoundSettings() {
  const { enabled, volume } = useSyncExternalStore(subscribeSoundSettings, soundSettings);
  const release = () => {
    if (soundSettings().enabled) playSound("click");
  };
  return (
    <div className="form sound-settings">
      <label className="check">
        <input type="checkbox" checked={enabled} onChange={(event) => {
          setSoundEnabled(event.target.checked);
          if (event.target.checked) playSound("success");
        }} />
        Interface sound effects
      </label>
      <label>
        Volume
        <span className="range-row">
          <input type="range" min={0} max={1} step={0.05} value={volume} disabled={!enabled}
            onChange={(event) => setSoundVolume(Number(event.target.value))}
            onPointerUp={release} onKeyUp={release} />
          <output>{volumePercent(volume)}</output>
        </span>
      </label>
    </div>
  );
}
