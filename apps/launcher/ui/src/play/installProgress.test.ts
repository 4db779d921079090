import { describe, expect, it } from "vitest";
import { nextProgress, progressText } from "./installProgress";

const MiB = 1024 * 1024;

describe("install progress", () => {
  it("measures the rate from the first event of each phase", () => {
    let step = nextProgress(null, { phase: "downloading", bytesDone: 0, bytesTotal: 256 * MiB }, 1000);
    expect(step.view.rate).toBeNull();
    step = nextProgress(step.phaseStart, { phase: "downloading", bytesDone: 64 * MiB, bytesTotal: 256 * MiB }, 3000);
    expect(step.view.rate).toBe(32 * MiB);
    expect(progressText(step.view)).toBe("Downloading · 64.0 MiB of 256.0 MiB · 32.0 MiB/s");
    step = nextProgress(step.phaseStart, { phase: "verifying", bytesDone: 10 * MiB, bytesTotal: 256 * MiB }, 3500);
    expect(step.view.rate).toBeNull();
  });

  it.each([
    [{ phase: "installing", bytesDone: 0, bytesTotal: 0, rate: null }, "Installing"],
    [{ phase: "downloading", bytesDone: 512 * 1024, bytesTotal: 0, rate: 0 }, "Downloading · 512 KiB"],
    [{ phase: "extracting", bytesDone: 3 * 1024 * MiB, bytesTotal: 4 * 1024 * MiB, rate: null },
      "Extracting · 3.00 GiB of 4.00 GiB"],
  ])("%j reads %j", (view, text) => {
    expect(progressText(view)).toBe(text);
  });
});
