// @vitest-environment node
import { describe, expect, it } from "vitest";
import { resolveApiBaseUrl } from "./config";

describe("resolveApiBaseUrl", () => {
  const built = "https://api.example.test/api/";
  it.each([
    ["inside the launcher's own scheme", { protocol: "tovek:", origin: "null", port: "" }, false, "https://api.example.test/api"],
    ["served by the service over http", { protocol: "http:", origin: "http://127.0.0.1:4321", port: "4321" }, false, "http://127.0.0.1:4321/api"],
    ["from the development server", { protocol: "http:", origin: "http://localhost:5173", port: "5173" }, true, "https://api.example.test/api"],
    ["with no page at all", undefined, false, "https://api.example.test/api"],
  ])("%s", (_case, location, dev, expected) => {
    expect(resolveApiBaseUrl(location, built, dev)).toBe(expected);
  });
});
