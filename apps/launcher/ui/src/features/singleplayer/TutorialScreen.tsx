// The Bootcamp lesson: a guided first game against the computer.

import { Play } from "lucide-react";
import { useFrame } from "../../app/frame";
import { launchSinglePlayer } from "../../play/singlePlayer";
import loadingArt from "../../assets/forest-basin.svg";
import { BootcampRecommendationStrip } from "../../play/BootcampRecommendation";
import { bootcampLesson } from "../../shared/singlePlayerContent";
import "../../shared/runs.css";
import "../../shared/pill.css";

export function TutorialScreen() {
  const frame = useFrame();
  return (
    <section className="screen">
      <BootcampRecommendationStrip />
      <article className="panel" data-testid="bootcamp-lesson">
        <img className="lesson-art" src={loadingArt} alt="" />
        <span className="eyebrow">Bootcamp lesson</span>
        <h2>Bootcamp</h2>
        <span className="pill">{bootcampLesson.duration}</span>
        <span className="eyebrow">{bootcampLesson.status}</span>
        <h3>{bootcampLesson.name}</h3>
        <p>{bootcampLesson.description}</p>
        <h4>What you learn</h4>
        <ul>
          {bootcampLesson.whatYouLearn.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
        <ul className="facts">
          <li>No buy timer</li>
          <li>Guided camera prompts</li>
          <li>Three short fights</li>
        </ul>
        <div className="actions">
          <button
            type="button"
            className="primary"
            disabled={frame.singlePlayerLaunching}
            onClick={() => void launchSinglePlayer(frame, 2, 0, "tutorial")}
          >
            <Play aria-hidden size={16} /> {frame.singlePlayerLaunching ? "Launching..." : "Start Lesson"}
          </button>
        </div>
      </article>
    </section>
  );
}
