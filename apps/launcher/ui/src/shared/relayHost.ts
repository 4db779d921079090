import { defaultRelayHost } from "./config";
import { readStored, storageKeys, writeStored } from "./storage";

/** The stored relay host address; the default is written and used when nothing is stored. */
export function readRelayHost(): string {
  const stored = readStored(storageKeys.hostEndpoint);
  if (stored) return stored;
  writeStored(storageKeys.hostEndpoint, defaultRelayHost);
  return defaultRelayHost;
}

export function storeRelayHost(value: string): void {
  writeStored(storageKeys.hostEndpoint, value);
}
