// The Rewards screen: the wallet, the daily reward state, and quests and achievements by tab. The
// daily reward is claimed at sign-in; this screen only shows it.

import { useState } from "react";
import { CalendarDays, Coins } from "lucide-react";
import { useFrame } from "../../app/frame";
import type { ViewId } from "../../app/views";
import { walletCrowns } from "../../shared/wallet";
import {
  crownsAvailable, dailyRewardLine, isCompleted, objectiveText, progressPercent, rewardTabs, tabItems, tabLabel,
  type DailyRewardState, type RewardItem, type RewardTab,
} from "./rules";
import "./rewards.css";
import "../../shared/tags.css";
import "../../shared/badge.css";

const progressLinks: [string, ViewId][] = [
  ["Single Player", "singleplayer"],
  ["Multiplayer", "tovek"],
  ["Ranked", "ranked"],
  ["Shop", "shop"],
];

const listOf = (value: unknown): RewardItem[] => (Array.isArray(value) ? (value as RewardItem[]) : []);

export function RewardsScreen() {
  const { profile, setView } = useFrame();
  const [tab, setTab] = useState<RewardTab>("daily");
  const progression = profile?.progression;
  const quests = listOf(progression?.quests);
  const achievements = listOf(progression?.achievements);
  const daily: DailyRewardState | undefined = progression?.dailyReward;
  const items = tabItems(quests, achievements, tab);
  const earned = achievements.filter(isCompleted);

  return (
    <section className="screen rewards-screen" data-testid="rewards-screen">
      <div className="grid">
        <article className="panel" aria-labelledby="crowns-heading">
          <h2 id="crowns-heading">Crowns</h2>
          <p className="wallet-line"><Coins size={18} aria-hidden /> <strong data-testid="rewards-wallet">{walletCrowns(profile)}</strong></p>
          <p className="muted">{crownsAvailable(items)} crowns still available in this tab.</p>
        </article>
        <article className="panel" aria-labelledby="daily-heading">
          <h2 id="daily-heading">Daily reward</h2>
          <p className="wallet-line"><CalendarDays size={18} aria-hidden /> {daily?.streak ?? 0} day streak</p>
          <p className="muted">{dailyRewardLine(daily)}</p>
        </article>
      </div>

      <article className="panel" aria-labelledby="progress-heading">
        <h2 id="progress-heading">Play for progress</h2>
        <div className="actions">
          {progressLinks.map(([label, view]) => (
            <button key={view} type="button" className="secondary" onClick={() => setView(view)}>{label}</button>
          ))}
        </div>
      </article>

      <div className="tabs" role="tablist" aria-label="Reward categories">
        {rewardTabs.map((id) => (
          <button key={id} type="button" role="tab" id={`reward-tab-${id}`} aria-selected={tab === id}
            aria-controls="reward-items" className={`tab${tab === id ? " active" : ""}`} onClick={() => setTab(id)}>
            {tabLabel(id)}
          </button>
        ))}
      </div>
      <div id="reward-items" role="tabpanel" aria-labelledby={`reward-tab-${tab}`} className="reward-items">
        {items.map((item) => {
          const percent = progressPercent(item.progress);
          const done = isCompleted(item);
          return (
            <article key={item.id} className={`panel reward-card${done ? " complete" : ""}`} data-reward={item.id}>
              <span className="badge">{item.badge ?? item.cadence}</span>
              <h3>{item.title}</h3>
              <p className="muted">{item.description}</p>
              <p className="wallet-line"><Coins size={16} aria-hidden /> {item.rewardCurrency}</p>
              <div className="bar" role="progressbar" aria-label={`${item.title} progress`} aria-valuemin={0}
                aria-valuemax={100} aria-valuenow={percent}>
                <span style={{ width: `${percent}%` }} />
              </div>
              <p className="reward-progress">
                <span>{item.progress?.progress ?? 0}/{item.progress?.target ?? 0}</span>
                <span className="muted">{done ? "Complete" : objectiveText(item.objective)}</span>
              </p>
            </article>
          );
        })}
        {items.length === 0 && <p className="muted">No rewards available in this category yet.</p>}
      </div>

      <article className="panel" aria-labelledby="badges-heading">
        <h2 id="badges-heading">Earned badges</h2>
        <p>{earned.length} achievements unlocked</p>
        {earned.length > 0 ? (
          <ul className="tags" aria-label="Badges">
            {earned.map((item) => <li key={item.id}>{item.badge}</li>)}
          </ul>
        ) : (
          <p className="muted">Complete achievements to earn badges and crown payouts.</p>
        )}
      </article>
    </section>
  );
}
