// The platform value sent with the release request and shown on the home screen.

export type Platform = "macos" | "windows" | "linux";

export function platformFromName(name: string | null | undefined): Platform {
  const lower = (name ?? "").toLowerCase();
  if (lower.includes("mac")) return "macos";
  if (lower.includes("win")) return "windows";
  return "linux";
}

export function currentPlatform(): Platform {
  return platformFromName(typeof navigator === "undefined" ? "" : navigator.platform);
}
