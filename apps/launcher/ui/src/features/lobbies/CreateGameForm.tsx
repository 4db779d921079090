// The create-game form: compact on the home screen, full in the lobby browser.

import { useState } from "react";
import type { FormEvent } from "react";
import { Users } from "lucide-react";
import { useFrame } from "../../app/frame";
import { defaultGameName, lobbyMaps, lobbySizes, privacyChoices, sizeLock } from "../../shared/lobbyRules";
import { useLobbyActions } from "../../play/useLobbyActions";
import "../../shared/lobbies.css";

export function CreateGameForm({ compact = false }: { compact?: boolean }) {
  const frame = useFrame();
  const actions = useLobbyActions("tovek");
  const [name, setName] = useState(defaultGameName);
  const [size, setSize] = useState(1);
  const [privacy, setPrivacy] = useState("public");
  const [mapId, setMapId] = useState("forest-basin");
  const lock = sizeLock(frame.profile, size);

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (lock.locked) return;
    const lobby = await actions.create({ name, size, privacy, mapId }, `Created ${name}`, "Could not create game");
    if (lobby) frame.setView("tovek");
  }

  return (
    <form className={compact ? "create-game compact" : "create-game"} onSubmit={submit}
      aria-label="Create game">
      <label>
        Game name
        <input type="text" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label>
        Size
        <select aria-label="Size" value={size} onChange={(e) => setSize(Number(e.target.value))}>
          {lobbySizes.map((value) => (
            <option key={value} value={value}>
              {`${value}v${value}${sizeLock(frame.profile, value).locked ? " - locked" : ""}`}
            </option>
          ))}
        </select>
      </label>
      <label>
        Privacy
        <select aria-label="Privacy" value={privacy} onChange={(e) => setPrivacy(e.target.value)}>
          {privacyChoices.map((choice) => (
            <option key={choice.id} value={choice.id}>{choice.label}</option>
          ))}
        </select>
      </label>
      <label>
        Map
        <select aria-label="Map" value={mapId} onChange={(e) => setMapId(e.target.value)}>
          {lobbyMaps.map((map) => (
            <option key={map.id} value={map.id}>{map.label}</option>
          ))}
        </select>
      </label>
      <button type="submit" className="primary" disabled={lock.locked}>
        <Users aria-hidden size={18} />
        {lock.locked ? lock.reason : "Create Game"}
      </button>
    </form>
  );
}
