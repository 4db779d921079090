// "Install Game Patch", on the home and Settings screens.

import { Download } from "lucide-react";
import { useFrame } from "../app/frame";
import { installGame } from "./updates";

export function InstallGameButton() {
  const frame = useFrame();
  return (
    <button type="button" className="primary" disabled={frame.gamePreparing} onClick={() => void installGame(frame)}>
      <Download aria-hidden size={16} /> {frame.gamePreparing ? "Preparing Game..." : "Install Game Patch"}
    </button>
  );
}
