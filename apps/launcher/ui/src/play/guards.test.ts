import { describe, expect, it } from "vitest";
import { createKeyGuard, createSingleFlight, createTurn } from "./guards";

describe("key guard", () => {
  it.each<[string, [op: "claim" | "release", key: string, answer?: boolean][], string[]]>([
    ["a free key is claimed", [["claim", "m1", true]], ["m1"]],
    ["a held key is refused", [["claim", "m1", true], ["claim", "m1", false]], ["m1"]],
    ["keys are held apart", [["claim", "m1", true], ["claim", "m2", true]], ["m1", "m2"]],
    ["a released key is claimed again", [["claim", "m1", true], ["release", "m1"], ["claim", "m1", true]], ["m1"]],
    ["releasing a key not held changes nothing", [["release", "m1"], ["claim", "m2", true]], ["m2"]],
  ])("%s", (_case, steps, heldAfter) => {
    const guard = createKeyGuard();
    for (const [op, key, answer] of steps) {
      if (op === "claim") expect(guard.claim(key)).toBe(answer);
      else guard.release(key);
    }
    expect(["m1", "m2"].filter((k) => guard.holds(k))).toEqual(heldAfter);
  });
});

describe("turn", () => {
  it("is taken by one claim until released", () => {
    const turn = createTurn();
    expect([turn.claim(), turn.claim(), turn.taken()]).toEqual([true, false, true]);
    turn.release();
    expect([turn.taken(), turn.claim()]).toEqual([false, true]);
  });
});

describe("single flight", () => {
  function deferred<T>() {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
    return { promise, resolve, reject };
  }

  it("shares one run among the callers that arrive while it runs, then starts anew", async () => {
    const flight = createSingleFlight<string>();
    const first = deferred<string>();
    let starts = 0;
    let settledCalls = 0;
    const start = () => (starts++, first.promise);
    const a = flight.run(start, () => settledCalls++);
    const b = flight.run(start, () => settledCalls++);
    expect(a).toBe(b);
    expect(flight.running()).toBe(a);
    first.resolve("1.4.0");
    expect(await b).toBe("1.4.0");
    expect([starts, settledCalls, flight.running()]).toEqual([1, 1, null]);
    await flight.run(async () => (starts++, "1.5.0"));
    expect(starts).toBe(2);
  });

  it("a failed run is shared too and frees the flight", async () => {
    const flight = createSingleFlight<string>();
    const run = deferred<string>();
    const a = flight.run(() => run.promise);
    const b = flight.run(async () => "never");
    run.reject(new Error("disk full"));
    await expect(a).rejects.toThrow("disk full");
    await expect(b).rejects.toThrow("disk full");
    expect(flight.running()).toBeNull();
    expect(await flight.run(async () => "ok")).toBe("ok");
  });
});
