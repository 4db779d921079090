// Build settings of the interface, with one run-time rule for the API base URL.

const builtApiBaseUrl: string =
  (import.meta.env.VITE_TOVEK_API_BASE_URL as string | undefined)?.trim() || "http://127.0.0.1:8787/api";

/** host:port offered to a lobby host when nothing is stored. */
export const defaultRelayHost: string =
  (import.meta.env.VITE_TOVEK_DEFAULT_RELAY_HOST as string | undefined)?.trim() || "127.0.0.1:443";

/**
 * The API base URL. Inside the launcher the page comes from the launcher's own scheme and talks to
 * the configured service. When the service itself serves the page over http(s), the page talks to
 * that same service, so one build works against any deployment that hosts it; a page from the Vite
 * development server (which has no API of its own) keeps the build setting.
 */
export function resolveApiBaseUrl(
  location: { protocol: string; origin: string; port: string } | undefined,
  built: string = builtApiBaseUrl,
  devServer: boolean = import.meta.env.DEV,
): string {
  const base = built.replace(/\/+$/, "");
  if (!location || devServer) return base;
  if (location.protocol === "http:" || location.protocol === "https:") {
    return `${location.origin}/api`;
  }
  return base;
}

/** The address the desktop shell was started with (its TOVEK_API_BASE_URL), if any. */
function shellApiBaseUrl(): string | undefined {
  if (typeof window === "undefined") return undefined;
  const given = (window as unknown as { __TOVEK_API_BASE_URL__?: unknown }).__TOVEK_API_BASE_URL__;
  return typeof given === "string" && given.trim() ? given.trim() : undefined;
}

export const apiBaseUrl: string = resolveApiBaseUrl(
  typeof window === "undefined" ? undefined : window.location,
  shellApiBaseUrl() ?? builtApiBaseUrl,
);
