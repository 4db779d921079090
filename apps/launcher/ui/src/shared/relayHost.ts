import { defaultRelayHost } from "./config";
import { readStored, storageKeys, writeStored } from "./storage";

/** Domain of the temporary tunnels once used to reach hosts; such an address no longer answers. */
export const staleTunnelDomain = "trycloudflare.com";

/**
 * The stored relay host address. When nothing is stored, or the stored address points into a
 * temporary tunnel, the default is written and used.
 */
export function readRelayHost(): string {
  const stored = readStored(storageKeys.hostEndpoint);
  if (stored && !stored.toLowerCase().includes(staleTunnelDomain)) return stored;
  writeStored(storageKeys.hostEndpoint, defaultRelayHost);
  return defaultRelayHost;
}

export function storeRelayHost(value: string): void {
  writeStored(storageKeys.hostEndpoint, value);
}
