// The page benchmark runs with the browser tests' harness (real back end, real sshd) but on
// its own: one worker, no retries, a long time limit. Plain object: the runner and its
// module come from e2e/ (see run.sh).
export default {
  testDir: '.',
  testMatch: /.*\.bench\.ts$/,
  outputDir: '../../e2e/test-results/bench',
  workers: 1,
  retries: 0,
  timeout: 20 * 60_000,
  reporter: [['list']],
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
};
