import { describe, expect, it } from "vitest";
import type { Profile } from "../api/types";
import { sessionTransition, signedOutSession, type SessionState, type SessionTransition } from "./sessionState";

const ann: Profile = { id: "usr_ann", displayName: "Ann", progression: { wallet: { softCurrency: 100 } } };
const annIn: SessionState = { signedIn: true, userId: "usr_ann", displayName: "Ann", profile: ann };
const richer = { wallet: { softCurrency: 150 } };

describe("session transitions", () => {
  it.each<[string, SessionState, SessionTransition, SessionState]>([
    ["signing in holds the player and the profile", signedOutSession,
      { type: "signedIn", profile: ann, user: { id: "usr_ann", displayName: "Ann" } }, annIn],
    ["the profile read again replaces the held one", annIn,
      { type: "profileRead", profile: { ...ann, displayName: "Ann B" } }, { ...annIn, profile: { ...ann, displayName: "Ann B" } }],
    ["a profile of another player is dropped", annIn,
      { type: "profileRead", profile: { id: "usr_bob", displayName: "Bob" } }, annIn],
    ["a profile that arrives after signing out is dropped", signedOutSession,
      { type: "profileRead", profile: ann }, signedOutSession],
    ["a new progression goes into the held profile", annIn,
      { type: "progressionChanged", progression: richer }, { ...annIn, profile: { ...ann, progression: richer } }],
    ["a progression without a profile changes nothing", signedOutSession,
      { type: "progressionChanged", progression: richer }, signedOutSession],
    ["signing out forgets the player", annIn, { type: "signedOut" }, signedOutSession],
  ])("%s", (_case, state, transition, next) => {
    expect(sessionTransition(state, transition)).toEqual(next);
  });
});
