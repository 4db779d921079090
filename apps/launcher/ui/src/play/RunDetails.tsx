// The detailed report of one single-player run: a battle report for every mode but Hero Survival,
// and boss and level timelines for Hero Survival runs.

import { useFrame } from "../app/frame";
import type { GameFaction } from "../api/types";
import { factionIndexLabel } from "../shared/factions";
import { factionPresentation, factionPresentations } from "../shared/factionPresentation";
import { formatDuration, listOf, scoreText, textOf } from "../shared/matchReport";
import {
  bossLine, eventsOfType, groupPurchases, heroRunFigures, isUnitPurchase, isUpgradePurchase,
  levelUpLine, playerPurchases, purchaseLine, roundHeadline, roundReasonAndDuration, spendBarWidth, statsLine,
} from "../shared/runReport";
import type { HistoryEntry } from "../shared/runReport";
import "../shared/badge.css";

function factionById(factions: readonly GameFaction[], id: unknown): GameFaction | undefined {
  return factions.find((f) => f.id === id);
}

function Portraits({ faction }: { faction: GameFaction | undefined }) {
  if (!faction || !Object.hasOwn(factionPresentations, faction.id)) return null;
  const units = factionPresentation(faction).units.slice(0, 3);
  if (units.length === 0) return null;
  return (
    <div className="portraits">
      {units.map((unit) => (
        <span className="portrait" key={unit.name} title={unit.name}>
          {unit.portrait ? <img src={unit.portrait} alt={unit.name} /> : unit.name.slice(0, 1)}
        </span>
      ))}
    </div>
  );
}

function Facts({ items }: { items: [string, string][] }) {
  return (
    <dl className="fact-grid">
      {items.map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function RunDetails({ entry }: { entry: HistoryEntry }) {
  return entry.mode === "hero_survival" ? <HeroRunDetails entry={entry} /> : <BattleRunDetails entry={entry} />;
}

function BattleRunDetails({ entry }: { entry: HistoryEntry }) {
  const { factions } = useFrame();
  const faction = factionById(factions, entry.playerFactionId);
  const enemy = factionById(factions, entry.enemyFactionId);
  const purchases = playerPurchases(entry);
  const units = purchases.filter(isUnitPurchase);
  const upgrades = purchases.filter(isUpgradePurchase);
  const unitGroups = groupPurchases(units);
  const topGold = unitGroups.reduce((top, g) => Math.max(top, g.gold), 0);
  const tagline = faction ? factionPresentation(faction).tagline : "Single-player battle report";
  const rounds = listOf(entry.rounds);
  const enemyId = textOf(entry.enemyFactionId);
  return (
    <div className="run-details" data-testid="run-details">
      <header>
        <span className="badge">{entry.won === true ? "Victory" : "Run ended"}</span>
        <h3>{faction?.name ?? String(entry.playerFactionId ?? "")}</h3>
        <p>{`${tagline} against ${enemy?.name ?? "the enemy"} on ${String(entry.mapId ?? "")}.`}</p>
        <Portraits faction={faction} />
      </header>
      <Facts
        items={[
          ["Civ", factionIndexLabel(factions, String(entry.playerFactionId ?? ""))],
          ["Enemy", enemyId ? factionIndexLabel(factions, enemyId) : "-"],
          ["Map", String(entry.mapId ?? "")],
          ["Score", scoreText(entry.finalScore)],
          ["Duration", formatDuration(entry.durationSeconds)],
          ["Final gold", String(entry.finalGold ?? 0)],
        ]}
      />
      <section>
        <h4>Army investment</h4>
        <p>{`${String(entry.goldSpent ?? 0)} gold spent`}</p>
        <p className="muted">{`${upgrades.length} upgrades bought · ${units.length} units trained`}</p>
        {unitGroups.length === 0 ? (
          <p className="muted">No unit purchases recorded.</p>
        ) : (
          unitGroups.map((g) => (
            <div key={g.name}>
              <span>{g.name}</span> <span className="muted">{`${g.count}x · ${g.gold}g`}</span>
              <div className="spend-bar" style={{ width: `${spendBarWidth(g.gold, topGold)}%` }} />
            </div>
          ))
        )}
      </section>
      <section>
        {rounds.length === 0 ? (
          <p className="muted">Round report unavailable</p>
        ) : (
          rounds.map((round, i) => {
            const own = purchases.filter((p) => p.round === round.round);
            return (
              <div className="round-card" key={`${String(round.round)}-${i}`}>
                <h4>{`Round ${String(round.round ?? i + 1)}`}</h4>
                <p className="muted">{roundHeadline(round)}</p>
                <p>{scoreText(round.scoreAfterRound)}</p>
                <p>Units: {purchaseLine(own.filter(isUnitPurchase))}</p>
                <p>Upgrades: {purchaseLine(own.filter(isUpgradePurchase))}</p>
                <p>Stats: {statsLine(round, entry)}</p>
              </div>
            );
          })
        )}
      </section>
    </div>
  );
}

function HeroRunDetails({ entry }: { entry: HistoryEntry }) {
  const { factions } = useFrame();
  const faction = factionById(factions, entry.playerFactionId);
  const bosses = eventsOfType(entry, "hero_boss_defeated");
  const levels = eventsOfType(entry, "hero_level_up");
  const figures = heroRunFigures(entry);
  const duration = formatDuration(entry.durationSeconds);
  const rounds = listOf(entry.rounds);
  return (
    <div className="run-details" data-testid="run-details">
      <header>
        <span className="badge">{entry.won === true ? "Route cleared" : "Run ended"}</span>
        <h3>{`Level ${figures.level} Hero Survival`}</h3>
        <p>{`${figures.bosses} bosses defeated · ${figures.kills} kills · ${duration} on ${String(entry.mapId ?? "")}.`}</p>
        <Portraits faction={faction} />
      </header>
      <Facts
        items={[
          ["Hero civ", factionIndexLabel(factions, String(entry.playerFactionId ?? ""))],
          ["Map", String(entry.mapId ?? "")],
          ["Duration", duration],
          ["Bosses", String(figures.bosses)],
          ["Level", String(figures.level)],
          ["Kills", String(figures.kills)],
        ]}
      />
      <section>
        {bosses.length > 0 ? (
          <>
            <h4>Boss sequence</h4>
            <p className="muted">{`${bosses.length} boss timestamps recorded`}</p>
            <p>{figures.bosses}</p>
            {bosses.map((event, i) => (
              <p key={i}>{bossLine(event, i + 1)}</p>
            ))}
          </>
        ) : (
          <>
            <h4>Boss sequence</h4>
            <p className="muted">Detailed boss timestamps were not recorded for this run.</p>
            <p>{figures.bosses}</p>
            <h4>Summary</h4>
            <p>{`${figures.bosses} bosses defeated before the run ended.`}</p>
          </>
        )}
      </section>
      <section>
        <h4>Level timeline</h4>
        <p className="muted">
          {levels.length > 0
            ? `${levels.length} level stamps recorded`
            : "Detailed level timestamps were not recorded for this run."}
        </p>
        <p>{`Lv ${figures.level}`}</p>
        {levels.length > 0 ? (
          levels.map((event, i) => <p key={i}>{levelUpLine(event)}</p>)
        ) : (
          <>
            <h4>Final level</h4>
            <p>{`Level ${figures.level}.`}</p>
          </>
        )}
      </section>
      <section>
        {rounds.map((round, i) => (
          <div className="round-card" key={`${String(round.round)}-${i}`}>
            <h4>{`Run segment ${String(round.round ?? i + 1)}`}</h4>
            <p className="muted">
              {roundReasonAndDuration(round)}
            </p>
            <p>{scoreText(round.scoreAfterRound)}</p>
          </div>
        ))}
      </section>
    </div>
  );
}
