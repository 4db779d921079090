import { singlePlayerModes } from "./singlePlayerContent";
import type { SinglePlayerMode } from "./singlePlayerContent";
import "./field.css";

/** The single-player mode picker of the leaderboards and the history. */
export function ModeSelector({
  label,
  value,
  onChange,
}: {
  label: string;
  value: SinglePlayerMode;
  onChange(mode: SinglePlayerMode): void;
}) {
  return (
    <label className="field">
      {label}
      <select value={value} onChange={(event) => onChange(event.target.value as SinglePlayerMode)}>
        {singlePlayerModes.map((m) => (
          <option key={m.id} value={m.id}>
            {m.label}
          </option>
        ))}
      </select>
    </label>
  );
}
