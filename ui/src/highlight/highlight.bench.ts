// Throughput of the log highlighter on syslog-like text (timestamps, levels, addresses,
// paths, numbers), fed in chunks the size the back end sends. Run with `npx vitest bench`;
// the figure printed is MiB/s of input text.
import { bench, describe } from 'vitest';
import { LogHighlighter } from './LogHighlighter';
import { DARK_PALETTE } from './rules';

function syslog(bytes: number): string {
  const levels = ['INFO', 'WARN', 'ERROR', 'DEBUG', 'NOTICE'];
  const words = ['connection', 'from', 'request', 'served', 'worker', 'retry', 'timeout', 'cache'];
  let seed = 7;
  const rnd = (n: number) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n);
  const lines: string[] = [];
  let size = 0;
  while (size < bytes) {
    const t = `2024-05-${String(1 + rnd(28)).padStart(2, '0')} ${String(rnd(24)).padStart(2, '0')}:${String(rnd(60)).padStart(2, '0')}:${String(rnd(60)).padStart(2, '0')},${String(rnd(1000)).padStart(3, '0')}`;
    const ip = `10.${rnd(256)}.${rnd(256)}.${rnd(256)}:${1024 + rnd(60000)}`;
    const msg = Array.from({ length: 4 + rnd(6) }, () => words[rnd(words.length)]).join(' ');
    const line = `${t} web01 app[${rnd(40000)}]: ${levels[rnd(levels.length)]} [worker-${rnd(16)}] ${msg} ${ip} /var/log/app/${words[rnd(8)]}.log took ${rnd(900)}ms "${words[rnd(8)]}"\r\n`;
    lines.push(line);
    size += line.length;
  }
  return lines.join('');
}

const MIB = 1024 * 1024;
const text = syslog(4 * MIB);
const CHUNK = 32 * 1024;

function run(enabled: boolean): number {
  let out = 0;
  const h = new LogHighlighter({ enabled: () => enabled, palette: () => DARK_PALETTE, write: (t) => (out += t.length) });
  const t0 = performance.now();
  for (let i = 0; i < text.length; i += CHUNK) h.feed(text.slice(i, i + CHUNK));
  h.dispose();
  const secs = (performance.now() - t0) / 1000;
  console.log(`[highlight] ${enabled ? 'on ' : 'off'}: ${(text.length / MIB / secs).toFixed(1)} MiB/s (${(text.length / MIB).toFixed(1)} MiB in, ${(out / MIB).toFixed(1)} MiB out)`);
  return out;
}

describe('log highlighter', () => {
  bench('highlight on, 4 MiB syslog', () => void run(true), { iterations: 3, warmupIterations: 1 });
  bench('highlight off, 4 MiB syslog', () => void run(false), { iterations: 3, warmupIterations: 1 });
});
