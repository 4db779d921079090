// The solo campaign beside the single-player leaderboards.

import { useState } from "react";
import { Swords } from "lucide-react";
import { useFrame } from "../../app/frame";
import { launchSinglePlayer } from "../../play/singlePlayer";
import loadingArt from "../../assets/forest-basin.svg";
import { factionIndexOf, isPickableFaction } from "../../shared/factions";
import { factionPresentations } from "../../shared/factionPresentation";
import { campaigns } from "../../shared/singlePlayerContent";
import { LeaderboardsPanel } from "../../play/LeaderboardsPanel";
import "../../shared/runs.css";
import "../../shared/pill.css";
import "../../shared/field.css";

function accentOf(id: string | undefined, fallback: string): string {
  return id && Object.hasOwn(factionPresentations, id) ? factionPresentations[id].accent : fallback;
}

export function SinglePlayerScreen() {
  return (
    <section className="screen">
      <div className="grid">
        <CampaignPanel />
        <LeaderboardsPanel />
      </div>
    </section>
  );
}

function CampaignPanel() {
  const frame = useFrame();
  const { factions } = frame;
  const [factionIndex, setFactionIndex] = useState(() => factionIndexOf(factions, "tidescale", 9));
  const [campaignId, setCampaignId] = useState(campaigns[0].id);
  const campaign = campaigns.find((c) => c.id === campaignId) ?? campaigns[0];
  const player = factions.find((f) => f.index === factionIndex);
  const enemy = factions.find((f) => f.id === campaign.enemyFactionId);
  return (
    <article className="panel" data-testid="campaign-panel">
      <span className="eyebrow">Solo campaign</span>
      <h2>{campaign.name}</h2>
      <span className="pill">{`${campaign.roundsToWin} rounds`}</span>
      <label className="field">
        Your faction
        <select value={factionIndex} onChange={(e) => setFactionIndex(Number(e.target.value))}>
          {factions.filter(isPickableFaction).map((f) => (
            <option key={f.id} value={f.index}>{`${f.index} - ${f.name}`}</option>
          ))}
        </select>
      </label>
      <label className="field">
        Campaign
        <select value={campaignId} onChange={(e) => setCampaignId(e.target.value)}>
          {campaigns.map((c) => (
            <option key={c.id} value={c.id}>{c.name}</option>
          ))}
        </select>
      </label>
      <div
        className="faceoff"
        style={{
          borderLeftColor: accentOf(player?.id, "#74b087"),
          borderTopColor: accentOf(player?.id, "#74b087"),
          borderRightColor: accentOf(enemy?.id, "#6fb184"),
          borderBottomColor: accentOf(enemy?.id, "#6fb184"),
        }}
      >
        <div>
          <img className="faceoff-art" src={loadingArt} alt="" />
          <span className="eyebrow">Your faction</span>
          <p>{player?.name ?? "Selected army"}</p>
        </div>
        <span aria-hidden>/</span>
        <div>
          <img className="faceoff-art" src={loadingArt} alt="" />
          <span className="eyebrow">Campaign enemy</span>
          <p>{enemy?.name ?? "Undead"}</p>
        </div>
      </div>
      <span className="eyebrow">{campaign.tagline}</span>
      <p>{campaign.description}</p>
      <div className="actions">
        <button
          type="button"
          className="primary"
          disabled={frame.singlePlayerLaunching}
          onClick={() => void launchSinglePlayer(frame, factionIndex, campaign.id, "campaign")}
        >
          <Swords aria-hidden size={16} /> {frame.singlePlayerLaunching ? "Launching..." : "Launch Campaign"}
        </button>
      </div>
    </article>
  );
}
