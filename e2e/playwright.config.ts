import { availableParallelism } from 'node:os';
import { defineConfig } from '@playwright/test';

// Each worker runs a browser, a back end and an sshd: half the cores this run may use, 2 to 4.
const workers = Math.min(4, Math.max(2, Math.floor(availableParallelism() / 2)));

export default defineConfig({
  testDir: './specs',
  outputDir: './test-results/output',
  fullyParallel: true,
  workers,
  // No retries: a test that fails under load has a race to fix, and CI must show it.
  retries: 0,
  // The budget of one test on a loaded 2-core machine, well above the longest (about 35 s
  // there, against 20 s idle): a test that meets it is stuck, not slow.
  timeout: 90_000,
  // How long an assertion waits for its effect. No user waits on it: a machine at load 20 has
  // held a page up for 10 s, and a test that asserts a user-facing time limit passes its own.
  expect: { timeout: 30_000 },
  reporter: [['list'], ['json', { outputFile: './test-results/results.json' }]],
  use: {
    headless: true,
    viewport: { width: 1320, height: 840 },
    locale: 'zh-CN',
    launchOptions: {
      executablePath: process.env.PELKO_CHROMIUM || '/usr/bin/chromium',
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
        '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
      ],
    },
  },
});
