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
    // Dynamic imports stay modules of their own (the launcher updater is fetched at its first use).
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
