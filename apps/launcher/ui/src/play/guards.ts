// Small guards the launch and update flows share through the frame. Each is read and changed
// synchronously (a second press can land before React draws the first one's effect), so each is a
// plain object with named operations rather than React state. Every mounted frame has its own.

/** Keys held while their work runs: a key held cannot be claimed a second time. */
export interface KeyGuard {
  /** Takes the key; false (and nothing changes) when it is held already. */
  claim(key: string): boolean;
  /** Gives the key back; giving back a key not held does nothing. */
  release(key: string): void;
  holds(key: string): boolean;
}

export function createKeyGuard(): KeyGuard {
  const held = new Set<string>();
  return {
    claim(key) {
      if (held.has(key)) return false;
      held.add(key);
      return true;
    },
    release(key) {
      held.delete(key);
    },
    holds: (key) => held.has(key),
  };
}

/** One piece of work at a time: a claim while it runs fails. */
export interface Turn {
  claim(): boolean;
  release(): void;
  taken(): boolean;
}

export function createTurn(): Turn {
  let taken = false;
  return {
    claim() {
      if (taken) return false;
      taken = true;
      return true;
    },
    release() {
      taken = false;
    },
    taken: () => taken,
  };
}

/**
 * One run at a time whose outcome every caller shares: a run asked for while one is under way
 * answers the running one; once it settles (either way) the next ask starts a new run.
 */
export interface SingleFlight<T> {
  run(start: () => Promise<T>, onSettled?: () => void): Promise<T>;
  running(): Promise<T> | null;
}

export function createSingleFlight<T>(): SingleFlight<T> {
  let current: Promise<T> | null = null;
  return {
    run(start, onSettled) {
      if (current) return current;
      const settled = start().finally(() => {
        if (current === settled) current = null;
        onSettled?.();
      });
      current = settled;
      return settled;
    },
    running: () => current,
  };
}
