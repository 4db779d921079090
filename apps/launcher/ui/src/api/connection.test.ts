// @vitest-environment node
import { describe, expect, it } from "vitest";
import { nextConnection, type ConnectionState } from "./connection";

describe("the connection state", () => {
  const up: ConnectionState = { reachable: true, recoveries: 2 };
  const down: ConnectionState = { reachable: false, recoveries: 2 };
  it.each([
    ["an answer while reachable changes nothing", up, true, up],
    ["a failure while reachable marks the outage", up, false, down],
    ["further failures change nothing", down, false, down],
    ["the first answer after an outage counts a recovery", down, true, { reachable: true, recoveries: 3 }],
  ])("%s", (_case, held, reached, next) => {
    expect(nextConnection(held, reached)).toEqual(next);
  });
});
