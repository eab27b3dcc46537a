import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// `vite` (the dev server) puts the stand-in shell in front of the page so the pages can be
// viewed in an ordinary browser; the production build never contains it.
function standInForDevServer(): Plugin {
  return {
    name: 'ostrel-stand-in-shell',
    apply: 'serve',
    transformIndexHtml: () => [
      { tag: 'script', attrs: { type: 'module', src: '/src/standin/devEntry.ts' }, injectTo: 'head-prepend' },
    ],
  };
}

export default defineConfig({
  plugins: [react(), standInForDevServer()],
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The program serves exactly four files: markup, one module script, one style sheet, one font.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash:8].js',
        chunkFileNames: 'assets/index-[hash:8].js',
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.woff2'))
            ? 'assets/SourceSerif4Variable-Roman-[hash:8][extname]'
            : 'assets/index-[hash:8][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
    restoreMocks: true,
    css: true,
    // The pages' tests run on fake clocks; what takes real time is the machine, which on a
    // loaded two-core runner can be many times slower than here. A test past its limit runs
    // on beside the next one, so the limit is set well beyond any honest run.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
