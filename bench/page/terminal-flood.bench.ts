// Page benchmark of the terminal under a flood (reports figures, asserts none).
//  1. Drawing: `cat` of a 100 MiB log-like file in a visible tab, through pelko-cmdhost and
//     a real sshd, against the same xterm.js widget (same options, size and renderer) fed
//     the same bytes directly in the same page: MiB/s each, and the ratio.
//  2. Echo: keystrokes typed into a second, visible tab (through the terminal's own input
//     path) while the first one floods: time until the echo is in the widget, p50/p99,
//     against the same with no flood.
//  3. Memory: the page's JS heap after garbage collection, once the scrollback is full
//     before the flood and again after the floods.
import { mkdtempSync, openSync, writeSync, closeSync, chmodSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, expect } from '../../e2e/support/harness';
import { openTab } from '../../e2e/support/session';

const MIB = 1 << 20;
const TARGET = Number(process.env.PELKO_BENCH_MIB || 100) * MIB;

// One generator for the file and for the page, so both see the same bytes.
function makeLine(i: number): string {
  const p2 = (n: number) => String(n).padStart(2, '0');
  const levels = ['INFO', 'DEBUG', 'WARN', 'ERROR'];
  const extra = i % 10 === 0 ? ' 任务完成，耗时正常' : '';
  return (
    `2024-05-01 12:${p2(Math.floor(i / 60) % 60)}:${p2(i % 60)},${String(i % 1000).padStart(3, '0')} ` +
    `${levels[i % 4]} [worker-${i % 8}] request ${i} served /api/v1/items/${i % 977} in ${i % 250}ms ` +
    `from 10.0.${(i >> 8) & 255}.${i & 255}${extra}\n`
  );
}

/** Writes the flood file; returns its path, byte count and number of lines. */
function writeFlood(dir: string): { path: string; bytes: number; lines: number } {
  const path = join(dir, 'flood.log');
  const fd = openSync(path, 'w');
  let bytes = 0;
  let lines = 0;
  let batch: string[] = [];
  while (bytes < TARGET) {
    const line = makeLine(lines++);
    bytes += Buffer.byteLength(line);
    batch.push(line);
    if (batch.length === 4096) {
      writeSync(fd, batch.join(''));
      batch = [];
    }
  }
  writeSync(fd, batch.join(''));
  closeSync(fd);
  chmodSync(dir, 0o755);
  chmodSync(path, 0o644);
  return { path, bytes, lines };
}

const pct = (xs: number[], p: number) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (x: number) => `${x.toFixed(1)} ms`;
const started = Date.now();
const progress = (what: string) => console.log(`[bench ${((Date.now() - started) / 1000).toFixed(1)} s] ${what}`);

test('terminal flood: drawing rate, echo delay and memory', async ({ app, sshd, page }) => {
  const loadStart = loadavg().map((x) => x.toFixed(1)).join(' ');
  const dir = mkdtempSync(join(tmpdir(), 'pelko-bench-page-'));
  const flood = writeFlood(dir);
  try {
    await app.open();
    page.on('console', (m) => { if (m.text().startsWith('[echo]')) console.log(m.text()); });
    const cdp = await page.context().newCDPSession(page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await cdp.send('HeapProfiler.collectGarbage');
      return ((await cdp.send('Runtime.getHeapUsage')) as { usedSize: number }).usedSize;
    };
    progress(`file written: ${flood.bytes} bytes`);
    const floodTab = await openTab(app, sshd, { title: 'flood' });
    const echoTab = await openTab(app, sshd, { title: 'echo' });
    await page.evaluate(({ make }) => {
      // page-side helpers, kept on the window for the steps below
      const w = window as any;
      w.__benchMakeLine = new Function(`return (${make})`)();
      // The mark is the last line the command prints, so it sits just above the cursor:
      // looking at a few lines there keeps this check (run after every parse of the flood)
      // from costing the page a share of the time it measures.
      w.__benchScreenHas = (id: string, text: string) => {
        const b = w.__termHandles.get(id).term.buffer.active;
        const cursor = b.baseY + b.cursorY;
        for (let y = Math.max(0, cursor - 3); y <= cursor; y++) {
          if (b.getLine(y)?.translateToString(true) === text) return true;
        }
        return false;
      };
      w.__benchRun = (id: string, command: string, mark: string) =>
        new Promise<number>((resolve) => {
          const term = w.__termHandles.get(id).term;
          const t0 = performance.now();
          const check = () => {
            if (w.__benchScreenHas(id, mark)) {
              sub.dispose();
              resolve(performance.now() - t0);
            }
          };
          const sub = term.onWriteParsed(check);
          term.input(`${command}; echo ${mark.slice(0, 3)}''${mark.slice(3)}\r`, true);
        });
    }, { make: makeLine.toString() });
    const runIn = (id: string, command: string) =>
      page.evaluate(([tid, cmd, mark]) => (window as any).__benchRun(tid, cmd, mark), [id, command, `DONE${Date.now()}`]);

    await page.evaluate((id) => (window as any).__shell.getState().setActive(id), floodTab);
    const renderer = await page.evaluate((id) => (window as any).__termProbes.get(id).renderer(), floodTab);
    // fill the scrollback (20000 lines) before measuring the memory the page settles at
    progress('tabs open');
    await runIn(floodTab, 'seq 1 30000');
    await runIn(echoTab, 'true');
    const heapBefore = await heap();
    progress('scrollback full');

    // 1a. the tab: cat through the back end, drawn in the visible pane
    const tabMs = await runIn(floodTab, `cat ${flood.path}`);
    progress('tab flood drawn');

    // 1b. the bare widget: a terminal with the pane's options, size and renderer, over the
    //     pane, fed the same bytes in 64 KiB chunks as fast as it takes them
    const bareMs = await page.evaluate(
      async ({ id, lines }) => {
        const w = window as any;
        const pane = w.__termHandles.get(id).term;
        const Terminal = pane.constructor;
        const host = document.createElement('div');
        const paneEl = document.querySelector(`.pane[data-tab="${id}"] .term-host`) as HTMLElement;
        const r = paneEl.getBoundingClientRect();
        Object.assign(host.style, { position: 'fixed', left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px`, zIndex: '500' });
        document.body.appendChild(host);
        const o = pane.options;
        const bare = new Terminal({ ...o, theme: { ...o.theme }, cols: pane.cols, rows: pane.rows });
        bare.open(host);
        const addons = (pane as any)._addonManager?._addons ?? [];
        const gl = addons.map((a: any) => a.instance).find((x: any) => x?.constructor?.name?.includes('Webgl') || 'onContextLoss' in (x ?? {}));
        if (gl) bare.loadAddon(new gl.constructor());
        const enc = new TextEncoder();
        const chunks: Uint8Array[] = [];
        let batch = '';
        for (let i = 0; i < lines; i++) {
          batch += w.__benchMakeLine(i);
          if (batch.length >= 60_000) {
            chunks.push(enc.encode(batch));
            batch = '';
          }
        }
        if (batch) chunks.push(enc.encode(batch));
        const t0 = performance.now();
        await new Promise<void>((resolve) => {
          let i = 0;
          const next = () => {
            if (i >= chunks.length) return resolve();
            bare.write(chunks[i++], next);
          };
          // keep a few chunks queued, as arriving events do
          for (let k = 0; k < 4; k++) next();
        });
        await new Promise((r) => requestAnimationFrame(() => r(null)));
        const took = performance.now() - t0;
        bare.dispose();
        host.remove();
        return took;
      },
      { id: floodTab, lines: flood.lines },
    );

    progress('bare widget drawn');
    // 2. echo in the second tab, idle and during a flood in the first one
    await page.evaluate((id) => (window as any).__shell.getState().setActive(id), echoTab);
    await page.evaluate(() => {
      const w = window as any;
      w.__benchEcho = (id: string, until: () => boolean, max: number) =>
        new Promise<number[]>((resolve) => {
          const term = w.__termHandles.get(id).term;
          const samples: number[] = [];
          let typed = 0;
          // the number of x at the end of the cursor's line
          const trailing = () => {
            const b = term.buffer.active;
            const text = (b.getLine(b.baseY + b.cursorY)?.translateToString(true) ?? '').replace(/\s+$/, '');
            return text.length - text.replace(/x+$/, '').length;
          };
          // Ctrl+U, then on once the shell has emptied the line
          const clearLine = (then: () => void) => {
            if (trailing() === 0) return then();
            const sub = term.onWriteParsed(() => {
              if (trailing() === 0) {
                sub.dispose();
                then();
              }
            });
            term.input('\x15', true);
          };
          const one = () => {
            if (until() || samples.length >= max) return clearLine(() => resolve(samples));
            if (typed >= 30) {
              typed = 0;
              return clearLine(one);
            }
            const want = trailing() + 1;
            const t0 = performance.now();
            const sub = term.onWriteParsed(() => {
              if (trailing() >= want) {
                sub.dispose();
                samples.push(performance.now() - t0);
                if (samples.length % 20 === 0) console.log(`[echo] ${samples.length} keys`);
                typed++;
                setTimeout(one, 10);
              }
            });
            term.input('x', true);
          };
          one();
        });
    });
    const idle: number[] = await page.evaluate((id) => (window as any).__benchEcho(id, () => false, 100), echoTab);
    progress('idle echo measured');
    const during: number[] = await page.evaluate(
      async ({ floodId, echoId, file }) => {
        const w = window as any;
        let done = false;
        const running = w.__benchRun(floodId, `cat ${file}`, `DONE${Date.now()}`).then(() => (done = true));
        await new Promise((r) => setTimeout(r, 300));
        const samples = await w.__benchEcho(echoId, () => done, 100000);
        await running;
        return samples;
      },
      { floodId: floodTab, echoId: echoTab, file: flood.path },
    );

    // 3. memory once the floods are over
    const heapAfter = await heap();

    const mibs = (bytes: number, t: number) => bytes / MIB / (t / 1000);
    const tabRate = mibs(flood.bytes, tabMs);
    const bareRate = mibs(flood.bytes, bareMs);
    const lines = [
      `page terminal benchmark (${(flood.bytes / MIB).toFixed(0)} MiB, ${flood.lines} lines, renderer ${renderer}, load average ${loadStart} at the start, ${loadavg().map((x) => x.toFixed(1)).join(' ')} at the end)`,
      `  drawing: tab ${tabRate.toFixed(1)} MiB/s (${(tabMs / 1000).toFixed(1)} s), bare widget ${bareRate.toFixed(1)} MiB/s (${(bareMs / 1000).toFixed(1)} s), ratio ${(tabRate / bareRate).toFixed(2)} (target >= 0.80)`,
      `  echo idle:   p50 ${ms(pct(idle, 50))}, p99 ${ms(pct(idle, 99))} (${idle.length} keys)`,
      `  echo flood:  p50 ${ms(pct(during, 50))}, p99 ${ms(pct(during, 99))} (${during.length} keys), p50 ratio ${(pct(during, 50) / pct(idle, 50)).toFixed(2)} (target <= 2)`,
      `  memory: JS heap ${(heapBefore / MIB).toFixed(1)} MiB with the scrollback full, ${(heapAfter / MIB).toFixed(1)} MiB after the floods, ratio ${(heapAfter / heapBefore).toFixed(2)} (target <= 1.10)`,
    ];
    console.log(lines.join('\n'));
    expect(during.length).toBeGreaterThan(0);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
