// Who is signed in, as the frame holds it: the player's id, name and profile. It changes only
// through the named transitions of `sessionTransition`; a profile answer that belongs to another
// player than the one now signed in is dropped.

import type { Profile, Progression, PublicUser } from "../api/types";

export interface SessionState {
  signedIn: boolean;
  userId: string;
  displayName: string;
  profile: Profile | null;
}

export const signedOutSession: SessionState = { signedIn: false, userId: "", displayName: "Guest", profile: null };

export type SessionTransition =
  /** A restored or fresh session: the player and their profile. */
  | { type: "signedIn"; profile: Profile; user: Pick<PublicUser, "id" | "displayName"> }
  /** The profile read again (after a purchase, a checkout, the service's return). */
  | { type: "profileRead"; profile: Profile }
  /** A new progression (the daily reward's answer) for the held profile. */
  | { type: "progressionChanged"; progression: Progression }
  | { type: "signedOut" };

export function sessionTransition(state: SessionState, transition: SessionTransition): SessionState {
  switch (transition.type) {
    case "signedIn":
      return {
        signedIn: true,
        userId: transition.user.id,
        displayName: transition.user.displayName,
        profile: transition.profile,
      };
    case "profileRead":
      if (!state.signedIn || (transition.profile.id && transition.profile.id !== state.userId)) return state;
      return { ...state, profile: transition.profile };
    case "progressionChanged":
      return state.profile ? { ...state, profile: { ...state.profile, progression: transition.progression } } : state;
    case "signedOut":
      return state.signedIn || state.profile ? signedOutSession : state;
  }
}
