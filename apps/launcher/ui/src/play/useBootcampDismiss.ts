import { useCallback } from "react";
import { messageOf } from "../api/client";
import { updateOnboarding } from "../api/routes";
import { useFrame } from "../app/frame";

/** Dismisses the Bootcamp recommendation for good. */
export function useBootcampDismiss(): () => Promise<void> {
  const { setProfile, setStatus } = useFrame();
  return useCallback(async () => {
    try {
      setProfile(await updateOnboarding({ tutorialDismissed: true }));
      setStatus("Bootcamp recommendation dismissed");
    } catch (failure) {
      setStatus(messageOf(failure, "Could not update Bootcamp preference"));
    }
  }, [setProfile, setStatus]);
}
