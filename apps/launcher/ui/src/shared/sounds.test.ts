import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  clickMakesSound, loadSoundSettings, parseSoundEnabled, parseSoundVolume, playSound, prepareSounds,
  setSoundEnabled, setSoundVolume, soundSettings, soundVolume,
} from "./sounds";
import { storageKeys } from "./storage";

describe("sound settings", () => {
  it.each<[string | null, number]>([
    [null, 0.6],
    ["", 0],
    ["abc", 0],
    ["1.7", 1],
    ["-0.2", 0],
    ["0.25", 0.25],
  ])("volume %j reads as %d", (stored, expected) => {
    expect(parseSoundVolume(stored)).toBe(expected);
  });

  it.each<[string | null, boolean]>([[null, true], ["1", true], ["0", false], ["", true], ["false", true], ["0.0", true]])(
    "enabled %j reads as %s",
    (stored, expected) => {
      expect(parseSoundEnabled(stored)).toBe(expected);
    },
  );

  it("scales by each sound's factor, 0.5 for unknown names, and clamps", () => {
    expect(soundVolume(0.6, "click")).toBeCloseTo(0.21);
    expect(soundVolume(1, "launch")).toBeCloseTo(0.85);
    expect(soundVolume(1, "unknown")).toBe(0.5);
    expect(soundVolume(5, "launch")).toBe(1);
    expect(soundVolume(1, "constructor")).toBe(0.5);
  });

  it("stores switches as 1/0 and volumes clamped", () => {
    localStorage.clear();
    setSoundEnabled(false);
    expect(localStorage.getItem(storageKeys.sfxEnabled)).toBe("0");
    setSoundVolume(3);
    expect(localStorage.getItem(storageKeys.sfxVolume)).toBe("1");
    loadSoundSettings();
    expect(soundSettings()).toEqual({ enabled: false, volume: 1 });
    setSoundEnabled(true);
  });
});

describe("click sound", () => {
  const played: { src: string; volume: number }[] = [];

  beforeEach(() => {
    played.length = 0;
    document.body.innerHTML = `
      <button id="plain"><span id="inner">Go</span></button>
      <button id="disabled" disabled>No</button>
      <button id="aria" aria-disabled="true">No</button>
      <a id="download" href="#file" download>Get</a>
      <a id="link" href="#elsewhere">Elsewhere</a>
      <p id="text">Words</p>`;
    vi.stubGlobal(
      "Audio",
      class {
        src: string;
        volume = 1;
        preload = "";
        constructor(src: string) {
          this.src = src;
        }
        play() {
          played.push({ src: this.src, volume: this.volume });
          return Promise.resolve();
        }
      },
    );
    localStorage.clear();
    loadSoundSettings();
    prepareSounds(document);
  });
  afterEach(() => vi.unstubAllGlobals());

  const click = (id: string) => document.getElementById(id)!.click();

  it.each([
    ["an element inside a button", "inner", true],
    ["a download link", "download", true],
    ["a disabled button", "disabled", false],
    ["an aria-disabled control", "aria", false],
    ["an ordinary link", "link", false],
    ["plain text", "text", false],
  ])("clicking %s plays click: %s", (_case, id, expected) => {
    click(id);
    expect(played.length).toBe(expected ? 1 : 0);
    if (expected) expect(played[0].volume).toBeCloseTo(0.6 * 0.35);
  });

  it("plays nothing while sounds are off", () => {
    setSoundEnabled(false);
    click("plain");
    playSound("success");
    expect(played).toHaveLength(0);
    setSoundEnabled(true);
  });

  it("ignores an audio object that cannot play", () => {
    vi.stubGlobal("Audio", class { constructor() { throw new Error("no audio"); } });
    expect(() => playSound("error")).not.toThrow();
  });

  it("decides on the nearest enclosing control", () => {
    expect(clickMakesSound(document.getElementById("inner"))).toBe(true);
    expect(clickMakesSound(null)).toBe(false);
  });
});
