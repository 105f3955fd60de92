import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The window loads the build from the tolm:// scheme, where every file sits at an absolute path
// under the page's origin: scripts and styles under /assets/, images under /brand/.
export default defineConfig({
  base: "/",
  plugins: [react()],
  server: { port: 7777, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // No preload links: the web view fetched each preloaded chunk a second time when the page
    // imported it. A screen's chunk and the small chunks it shares load on import instead.
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
        // One character past Latin-1 makes the web view hold a whole script as 16-bit text, twice its
        // size, and parse it on its slower path: escaped, every chunk stays 8-bit.
        charset: "ascii",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Generous limits: CI machines can be small and busy; no test here measures time.
    testTimeout: 30_000,
  },
});
