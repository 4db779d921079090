import { describe, expect, it } from "vitest";
import { nextProgress, progressText } from "./installProgress";

const MiB = 1024 * 1024;

describe("install progress", () => {
  it("measures the rate from the first event of each phase", () => {
    let step = nextProgress(null, { phase: "downloading", bytesDone: 0, bytesTotal: 256 * MiB }, 1000);
    expect(step.view.rate).toBeNull();
    step = nextProgress(step.phaseStart, { phase: "downloading", bytesDone: 64 * MiB, bytesTotal: 256 * MiB }, 3000);
    expect(step.view.rate).toBe(32 * MiB);
    expect(progressText(step.view)).toBe("Downloading · 64.0 MiB of 256.0 MiB · 32.0 MiB/s · 6 s left");
    step = nextProgress(step.phaseStart, { phase: "verifying", bytesDone: 10 * MiB, bytesTotal: 256 * MiB }, 3500);
    expect(step.view.rate).toBeNull();
  });

  it.each([
    [{ phase: "installing", bytesDone: 0, bytesTotal: 0, rate: null }, "Installing"],
    [{ phase: "downloading", bytesDone: 512 * 1024, bytesTotal: 0, rate: 0 }, "Downloading · 512 KiB"],
    [{ phase: "extracting", bytesDone: 3 * 1024 * MiB, bytesTotal: 4 * 1024 * MiB, rate: null },
      "Extracting · 3.00 GiB of 4.00 GiB"],
    [{ phase: "checking", bytesDone: 0, bytesTotal: 600 * MiB, rate: 2 * MiB },
      "Checking installed files · 0 KiB of 600.0 MiB · 2.0 MiB/s · 5 min left"],
    [{ phase: "repairing", bytesDone: 10 * MiB, bytesTotal: 10 * MiB, rate: 5 * MiB },
      "Repairing · 10.0 MiB of 10.0 MiB · 5.0 MiB/s"],
    [{ phase: "downloading", bytesDone: 0, bytesTotal: 8000 * MiB, rate: 1 * MiB },
      "Downloading · 0 KiB of 7.81 GiB · 1.0 MiB/s · 2 h 14 min left"],
  ])("%j reads %j", (view, text) => {
    expect(progressText(view)).toBe(text);
  });
});
