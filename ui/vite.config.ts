// Builds the page into exactly five files: the document, the application script, the
// component-library chunk, the terminal-widget chunk and one style sheet. Nothing is inlined
// into the document, because the window serves it under "script-src 'self'".
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { availableParallelism } from 'node:os';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

// The page's side of the contract with the back end (src/client/contract.gen.ts), written
// from ../contract/commands.json before every build, dev server and test run.
// The document preloads the terminal widget's chunk as a module although the application
// script loads it only later (kit.ts): fetched with the page, it is ready for the first tab.
// The bundler links only the chunks the application script imports at its start.
function preloadWidget(): Plugin {
  return {
    name: 'pelko-preload-widget',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find((c) => c.type === 'chunk' && c.name === 'xterm');
        if (!chunk) throw new Error('no terminal widget chunk in the build');
        const link = `<link rel="modulepreload" crossorigin href="/${chunk.fileName}">`;
        if (html.includes(link)) return html;
        const css = html.search(/<link rel="stylesheet"/);
        if (css < 0) throw new Error('no style sheet link in the page document');
        return html.slice(0, css) + link + '\n    ' + html.slice(css);
      },
    },
  };
}

function contract(): Plugin {
  const path = (p: string) => fileURLToPath(new URL(p, import.meta.url));
  return {
    name: 'pelko-contract',
    config() {
      execFileSync('python3', [path('../scripts/gen-contract'), 'ts', path('../contract/commands.json'),
        path('src/client/contract.gen.ts')], { stdio: 'inherit' });
    },
  };
}

export default defineConfig({
  plugins: [contract(), react(), preloadWidget()],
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
          // The widget's module (src/terminal/widget.ts) goes with the widget, which the
          // application script loads only later. The widget's style sheet is part of the page's
          // one sheet: in the widget's chunk it would make the application script import it.
          if (id.endsWith('.css')) return undefined;
          if (id.includes('/node_modules/@xterm/') || id.endsWith('/src/terminal/widget.ts')) return 'xterm';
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
