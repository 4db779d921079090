// Every value the launcher keeps between runs lives in the web view's local storage under one of
// these keys. Storage may be unavailable (private modes, quota, a sandboxed page): reads then give
// nothing and writes are dropped, so callers keep working with in-memory values.

export const storageKeys = {
  session: "tovek.session.v2",
  email: "tovek.email.v1",
  emailVerification: "tovek.emailVerification.v1",
  hostEndpoint: "tovek.hostEndpoint.v1",
  activeMatchId: "tovek.activeMatchId.v1",
  activeMatchStartedAt: "tovek.activeMatchStartedAt.v1",
  sfxEnabled: "tovek.sfx.enabled.v1",
  sfxVolume: "tovek.sfx.volume.v1",
} as const;

export type StorageKey = (typeof storageKeys)[keyof typeof storageKeys];

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: StorageKey): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: StorageKey, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // The change holds for this page only.
  }
}

export function removeStored(key: StorageKey): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing stored that we could remove.
  }
}
