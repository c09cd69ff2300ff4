// Cost of entered lines waiting for the shell while output floods: the terminal widget
// (xterm.js, not opened) with a pane's completion controller, fed 20,000 rows in chunks the
// size the back end sends, once with no entered line waiting and once with 16 (lines typed
// into `cat`, which the shell never shows behind its prompt). The shell's prompt is
// `[alice@vm ~]$ `, in a shell that switches bracketed paste and in one that does not. Three
// floods: log lines at 120 columns, the same opening with `[` like the prompt, and
// 600-character lines at 80 columns (each wraps over 8 rows).
// Runs A B B A a few rounds, keeps each side's best, prints the ratio and the spread.
// Run with bench/page/history-flood.sh (or `npx vitest bench --run` on this file).
import { bench, describe } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { loadavg } from 'node:os';
import { CompletionController } from './CompletionController';

const ROWS = 20_000;
const CHUNK = 64 * 1024;
const ROUNDS = Number(process.env.PELKO_BENCH_ROUNDS || 6);

const logLine = (i: number) =>
  `2024-05-01 12:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')},${String(i % 1000).padStart(3, '0')} ` +
  `${['INFO', 'DEBUG', 'WARN', 'ERROR'][i % 4]} [worker-${i % 8}] request ${i} served /api/v1/items/${i % 977} in ${i % 250}ms`;
const longLine = (i: number) => `${i} `.padEnd(600, 'abcdefghij');

const FLOODS = [
  { name: 'log lines, 120 columns', cols: 120, text: Array.from({ length: ROWS }, (_, i) => logLine(i) + '\r\n').join('') },
  {
    name: 'log lines opening with [ like the prompt, 120 columns',
    cols: 120,
    text: Array.from({ length: ROWS }, (_, i) => logLine(i).replace(/^(\S+ \S+)/, '[$1]') + '\r\n').join(''),
  },
  // 600 characters cover 8 rows of 80: 2,500 lines make the 20,000 rows
  { name: '600-character lines, 80 columns', cols: 80, text: Array.from({ length: ROWS / 8 }, (_, i) => longLine(i) + '\r\n').join('') },
];

const SHELLS = [
  { name: 'bracketed paste', prompt: '\x1b[?2004h[alice@vm ~]$ ', enter: '\r\n\x1b[?2004l\r' },
  { name: 'no bracketed paste', prompt: '[alice@vm ~]$ ', enter: '\r\n' },
];
type Flood = (typeof FLOODS)[number];
type Shell = (typeof SHELLS)[number];

function setup(cols: number) {
  const term = new Terminal({ cols, rows: 30, scrollback: 1000, allowProposedApi: true });
  const c = new CompletionController({
    term,
    history: () => [],
    enabled: () => true,
    connected: () => true,
    onRecord: () => undefined,
    onUi: () => undefined,
    write: () => undefined,
  });
  const out = (text: string) => {
    c.output(text);
    return new Promise<void>((r) => term.write(text, r));
  };
  return { term, c, out };
}

/** The entered lines the controller holds (its debug view of the recorder). */
const waitingLines = (c: CompletionController) => c.debug().waiting as number | undefined;

/** Seconds for one flood, with `waiting` lines typed into `cat` before it. */
async function flood(f: Flood, sh: Shell, waiting: number): Promise<number> {
  const { term, c, out } = setup(f.cols);
  await out(sh.prompt);
  for (const ch of 'cat') {
    c.feed(ch);
    await out(ch);
  }
  c.feed('\r');
  await out(sh.enter);
  for (let i = 0; i < waiting; i++) {
    const line = `line ${i} typed into cat`;
    c.feed(line);
    await out(line); // the tty's echo
    c.feed('\r');
    await out('\r\n' + line + '\r\n'); // and cat's
  }
  const n = waitingLines(c);
  if (n !== undefined && n !== waiting) throw new Error(`${n} lines wait, not ${waiting}`);
  const t0 = performance.now();
  for (let i = 0; i < f.text.length; i += CHUNK) await out(f.text.slice(i, i + CHUNK));
  const secs = (performance.now() - t0) / 1000;
  c.dispose();
  term.dispose();
  return secs;
}

async function compare(f: Flood, sh: Shell) {
  const none: number[] = [];
  const sixteen: number[] = [];
  await flood(f, sh, 0); // warm-up
  for (let r = 0; r < ROUNDS; r++) {
    none.push(await flood(f, sh, 0));
    sixteen.push(await flood(f, sh, 16));
    sixteen.push(await flood(f, sh, 16));
    none.push(await flood(f, sh, 0));
  }
  const best = (a: number[]) => Math.min(...a);
  const spread = (a: number[]) => `${(best(a) * 1000).toFixed(0)}-${(Math.max(...a) * 1000).toFixed(0)} ms`;
  console.log(
    `[history flood] ${sh.name}, ${f.name}: none ${spread(none)}, 16 waiting ${spread(sixteen)}; ` +
      `best 16 waiting / none = ${(best(sixteen) / best(none)).toFixed(3)}x (load ${loadavg()[0].toFixed(1)})`,
  );
}

describe('entered lines waiting during a flood of 20,000 rows', () => {
  for (const sh of SHELLS) {
    for (const f of FLOODS) {
      bench(`${sh.name}, ${f.name}`, () => compare(f, sh), { iterations: 1, warmupIterations: 0, warmupTime: 0, time: 0 });
    }
  }
});
