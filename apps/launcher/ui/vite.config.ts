import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// One page, one script, one style sheet: the launcher embeds exactly what lands in dist/.
export default defineConfig({
  plugins: [react()],
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    // The launcher updater stays a module of its own, fetched the first time a check runs.
    rollupOptions: { output: { inlineDynamicImports: false } },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
