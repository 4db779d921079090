// The launcher's self-updater as the page sees it, loaded as its own module the first time an
// update check runs. The shell's updater answers through two native commands; its failures arrive
// here as texts and leave as error objects carrying the updater's own words.

import { invokeNative } from "../native/bridge";
import type { LauncherUpdateOffer } from "./updates";

interface UpdateHandle {
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
}

function asError(failure: unknown): Error {
  if (failure instanceof Error) return failure;
  return new Error(typeof failure === "string" && failure ? failure : "Launcher updater unavailable");
}

export async function checkLauncherUpdate(): Promise<LauncherUpdateOffer | null> {
  let handle: UpdateHandle | null;
  try {
    handle = await invokeNative<UpdateHandle | null>("check_launcher_update");
  } catch (failure) {
    throw asError(failure);
  }
  if (!handle || typeof handle.version !== "string") return null;
  const version = handle.version;
  return {
    version,
    async downloadAndInstall() {
      try {
        await invokeNative("install_launcher_update", { version });
      } catch (failure) {
        throw asError(failure);
      }
    },
  };
}
