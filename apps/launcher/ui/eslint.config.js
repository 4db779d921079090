// Lint for the interface: TypeScript's recommended rules and the import rules that keep the
// layers apart. Layers, top to bottom: app (the shell) -> features (one folder per screen) ->
// play (routines and pieces several screens use that read the frame) -> shared, api, native.
// Imports go down only, a feature never imports another feature, and no module imports itself
// back through a cycle. What two features need lives in play (when it reads the frame) or shared.
//
// Features read the frame (app/frame, app/views), which composes the shared state; that is the
// one upward import allowed.
import { readdirSync } from "node:fs";
import importPlugin from "eslint-plugin-import";
import tseslint from "typescript-eslint";

const features = readdirSync(new URL("./src/features", import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

// The match-watch flow test drives the whole shell, so it reads the app from play.
const playFlowTests = ["src/play/matchWatch.flow.test.tsx"];

const bottom = ["./src/shared", "./src/api", "./src/native"];
const layerZones = [
  ...bottom.map((target) => ({
    target,
    from: ["./src/app", "./src/features", "./src/play"],
    message: "shared, api and native are the bottom layer: they import nothing above them.",
  })),
  {
    target: "./src/play",
    from: "./src/app",
    except: ["./frame.tsx"],
    message: "play may read the frame only.",
  },
  {
    target: "./src/play",
    from: "./src/features",
    message: "play serves the features and imports none of them.",
  },
  {
    target: "./src/features",
    from: "./src/app",
    except: ["./frame.tsx", "./views.ts"],
    message: "features may read the frame and the view ids only; the shell imports features, not the other way.",
  },
];
const crossFeatureZones = features.map((name) => ({
  target: `./src/features/${name}`,
  from: "./src/features",
  except: [`./${name}`],
  message: "a feature imports no other feature: move what both need to shared/.",
}));

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "e2e/**", "*.config.*"] },
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { import: importPlugin },
    settings: { "import/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } } },
    rules: {
      "import/no-cycle": ["error", { ignoreExternal: true }],
      "import/no-self-import": "error",
      "import/no-restricted-paths": ["error", { zones: [...layerZones, ...crossFeatureZones] }],
      // Existing code style the rules above do not concern.
      "@typescript-eslint/no-explicit-any": "off",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true }],
    },
  },
  {
    files: playFlowTests,
    rules: { "import/no-restricted-paths": "off" },
  },
);
