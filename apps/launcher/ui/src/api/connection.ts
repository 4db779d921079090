// Whether the service answers. Every request reports here: a request that cannot reach the
// service at all marks it unreachable, any answer (even a refusal) marks it reachable again.
// Screens read the state to show one clear outage notice instead of empty lists, and to load
// again by themselves once it is back (`recoveries` counts the returns).

export const serviceUnreachableText = "Cannot reach the Tovek service. Retrying...";

export interface ConnectionState {
  reachable: boolean;
  /** How many times the service came back after an outage. */
  recoveries: number;
}

let state: ConnectionState = { reachable: true, recoveries: 0 };
const listeners = new Set<() => void>();

/** The next state after a request reached (`true`) or failed to reach (`false`) the service. */
export function nextConnection(held: ConnectionState, reached: boolean): ConnectionState {
  if (held.reachable === reached) return held;
  return reached ? { reachable: true, recoveries: held.recoveries + 1 } : { ...held, reachable: false };
}

export function reportReach(reached: boolean): void {
  const next = nextConnection(state, reached);
  if (next === state) return;
  state = next;
  for (const listener of [...listeners]) listener();
}

export function connectionState(): ConnectionState {
  return state;
}

export function subscribeConnection(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Back to the initial state (tests). */
export function resetConnection(): void {
  state = { reachable: true, recoveries: 0 };
  for (const listener of [...listeners]) listener();
}
