// The Bootcamp recommendation new players see until they dismiss it or complete the lesson.

import { Play } from "lucide-react";
import { useFrame } from "../app/frame";
import { useBootcampDismiss } from "./useBootcampDismiss";

export function useBootcampRecommended(): boolean {
  return useFrame().profile?.onboarding?.tutorialRecommended === true;
}

/** The panel that opens the home grid. */
export function BootcampRecommendationPanel() {
  const { setView } = useFrame();
  const dismiss = useBootcampDismiss();
  if (!useBootcampRecommended()) return null;
  return (
    <article className="panel recommendation" data-testid="bootcamp-recommendation">
      <span className="eyebrow">Recommended for new players</span>
      <h2>Start with Bootcamp.</h2>
      <p>Learn buying, center control, control groups, Army Groups, stances, formations, and attack-move.</p>
      <div className="actions">
        <button type="button" className="primary" onClick={() => setView("tutorial")}>
          <Play aria-hidden size={16} /> Open Bootcamp
        </button>
        <button type="button" className="secondary" onClick={() => void dismiss()}>Dismiss</button>
      </div>
    </article>
  );
}

/** The strip above the Bootcamp lesson. */
export function BootcampRecommendationStrip() {
  const dismiss = useBootcampDismiss();
  if (!useBootcampRecommended()) return null;
  return (
    <div className="strip recommendation-strip">
      <span>Recommended for new players</span>
      <button type="button" className="secondary" onClick={() => void dismiss()}>Dismiss</button>
    </div>
  );
}
