// Interface sounds: seven named sounds, a master volume and an on/off switch kept in local storage,
// and one document-wide click listener that plays `click` for enabled buttons and download links.

import { clickClip, errorClip, purchaseClip } from "./clips";
import { readStored, storageKeys, writeStored } from "./storage";
import successUrl from "../assets/sounds/success.mp3";
import launchUrl from "../assets/sounds/launch.mp3";
import matchFoundUrl from "../assets/sounds/matchFound.mp3";
import queueUrl from "../assets/sounds/queue.mp3";

export type SoundName = "click" | "success" | "error" | "launch" | "purchase" | "matchFound" | "queue";

export const sounds: Record<SoundName, { source: string; factor: number }> = {
  click: { source: clickClip, factor: 0.35 },
  success: { source: successUrl, factor: 0.6 },
  error: { source: errorClip, factor: 0.5 },
  launch: { source: launchUrl, factor: 0.85 },
  purchase: { source: purchaseClip, factor: 0.7 },
  matchFound: { source: matchFoundUrl, factor: 0.7 },
  queue: { source: queueUrl, factor: 0.45 },
};

export const defaultVolume = 0.6;

export function clampVolume(value: number): number {
  if (Number.isNaN(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

/** On unless the stored text is exactly "0". */
export function parseSoundEnabled(stored: string | null): boolean {
  return stored !== "0";
}

/** 0.6 when nothing is stored; otherwise the text read as a number (not a number: 0), clamped. */
export function parseSoundVolume(stored: string | null): number {
  if (stored === null) return defaultVolume;
  return clampVolume(Number(stored));
}

/** Playback volume of one sound: master × factor (0.5 for an unknown name), clamped. */
export function soundVolume(master: number, name: string): number {
  const factor = Object.hasOwn(sounds, name) ? sounds[name as SoundName].factor : 0.5;
  return clampVolume(master * factor);
}

interface SoundSettings {
  enabled: boolean;
  volume: number;
}

let settings: SoundSettings = { enabled: true, volume: defaultVolume };
const listeners = new Set<() => void>();

export function loadSoundSettings(): void {
  settings = {
    enabled: parseSoundEnabled(readStored(storageKeys.sfxEnabled)),
    volume: parseSoundVolume(readStored(storageKeys.sfxVolume)),
  };
  listeners.forEach((listener) => listener());
}

export function soundSettings(): SoundSettings {
  return settings;
}

export function subscribeSoundSettings(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function setSoundEnabled(enabled: boolean): void {
  settings = { ...settings, enabled };
  writeStored(storageKeys.sfxEnabled, enabled ? "1" : "0");
  listeners.forEach((listener) => listener());
}

export function setSoundVolume(volume: number): void {
  settings = { ...settings, volume: clampVolume(volume) };
  writeStored(storageKeys.sfxVolume, String(settings.volume));
  listeners.forEach((listener) => listener());
}

export function playSound(name: SoundName): void {
  if (!settings.enabled) return;
  try {
    const audio = new Audio(sounds[name].source);
    audio.volume = soundVolume(settings.volume, name);
    void audio.play()?.catch(() => undefined);
  } catch {
    // A sound that cannot play is simply not heard.
  }
}

/** Whether a click on this element should make the click sound. */
export function clickMakesSound(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const control = target.closest("button, a[download]");
  if (!control) return false;
  if (control instanceof HTMLButtonElement && control.disabled) return false;
  return control.getAttribute("aria-disabled") !== "true";
}

let prepared = false;
const preloaded: HTMLAudioElement[] = [];

/** Fetches every sound ahead of use and installs the capture-phase click listener; once per page. */
export function prepareSounds(doc: Document = document): void {
  if (prepared) return;
  prepared = true;
  for (const { source } of Object.values(sounds)) {
    try {
      const audio = new Audio(source);
      audio.preload = "auto";
      preloaded.push(audio);
    } catch {
      // Preloading is an optimisation only.
    }
  }
  doc.addEventListener(
    "click",
    (event) => {
      if (settings.enabled && clickMakesSound(event.target)) playSound("click");
    },
    true,
  );
}
