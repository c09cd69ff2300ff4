// Builds the page into exactly five files: the document, the application script, the
// component-library chunk, the terminal-widget chunk and one style sheet. Nothing is inlined
// into the document, because the window serves it under "script-src 'self'".
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { availableParallelism } from 'node:os';

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      output: {
        // the single style sheet carries the application's name, like its script
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
        manualChunks(id) {
          if (id.includes('/node_modules/@xterm/')) return 'xterm';
          if (/\/node_modules\/react\//.test(id)) return 'react';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    // Setting up each file's document is most of the run and waits on the disk as much as on
    // the processor: two machines' worth of workers even on a two-core machine, where the
    // default of one worker per core but one would leave a single worker.
    poolOptions: { forks: { maxForks: Math.max(2, availableParallelism() - 1) } },
  },
});
