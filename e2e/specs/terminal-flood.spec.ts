// A flood of output in the tab in view, drawn by the standard renderer (the one the
// window's web view uses): its rows are built again in a few frames a second while the flood
// lasts (with or without a selection showing), not in frame after frame, the last screen is
// drawn, and small output after it (output with no key before it, a typed key's echo) is
// drawn at the next frame.
import { test, expect } from '../support/harness';
import { openTab } from '../support/session';
import { focusTerm, typeLine, waitScreen } from './terminal-helpers';

// Records, for the pane of `tid`, each time its rows were built again (one batch of changes
// to its row elements) with the animation frame it happened in, and each parse of output
// with its frame and the cursor's line and the two above it.
function watchRows(tid: string): void {
  const w = window as any;
  const term = w.__termHandles.get(tid).term;
  const rows = term.element.querySelector('.xterm-rows') as HTMLElement;
  const rec: { frame: number; builds: Array<[number, number]>; parsed: Array<[number, number, string]> } = {
    frame: 0,
    builds: [],
    parsed: [],
  };
  w.__rows = rec;
  const tick = () => {
    rec.frame++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  new MutationObserver(() => rec.builds.push([performance.now(), rec.frame])).observe(rows, {
    childList: true,
    subtree: true,
  });
  term.onWriteParsed(() => {
    const b = term.buffer.active;
    const at = b.baseY + b.cursorY;
    const lines = [at - 2, at - 1, at].map((y) => b.getLine(y)?.translateToString(true) ?? '').join('\n');
    rec.parsed.push([performance.now(), rec.frame, lines]);
  });
}

// the standard renderer, as in the window's web view
function noGpu(): void {
  const get = HTMLCanvasElement.prototype.getContext;
  (HTMLCanvasElement.prototype as any).getContext = function (kind: string, ...rest: unknown[]) {
    return kind === 'webgl2' || kind === 'webgl' ? null : (get as any).call(this, kind, ...rest);
  };
}

const log = (lines: number) => `seq -f '%08g INFO worker started job with a fairly long message text here' 1 ${lines}`;
const shapes = [
  // about 3.5 MiB of log-like lines, and 3 MiB in one line
  { name: 'log lines', cmd: log(50000), select: false },
  { name: 'one long line', cmd: "head -c 3000000 /dev/zero | tr '\\0' x", select: false },
  // less than the scrollback holds, so that the selection stays
  { name: 'log lines with a selection showing', cmd: log(19000), select: true },
];

for (const shape of shapes) {
  test(`a flood of ${shape.name} in view is drawn a few times a second, to its end`, async ({ app, sshd }) => {
    await app.open();
    await app.page.evaluate(noGpu);
    const id = await openTab(app, sshd);
    await waitScreen(app, id, /\$ $/m);
    await app.page.evaluate(watchRows, id);
    const selected = () =>
      app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.hasSelection(), id);
    await typeLine(app, id, `${shape.cmd}; echo; echo END-$((6*7))`);
    // (a key clears the selection: it is made after the command's Enter)
    if (shape.select) {
      await app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.selectLines(0, 0), id);
    }
    await waitScreen(app, id, /^END-42$/m, 60_000);
    // the last screen is drawn: nothing is left held back
    await expect(app.page.locator(`.pane[data-tab="${id}"] .xterm-rows`)).toContainText('END-42');
    const rec = await app.page.evaluate(() => (window as any).__rows);
    // the frames that built rows, from the first parse of the flood's output to the parse of its end
    const start = rec.parsed.find((p: [number, number, string]) => /x{40}|INFO worker/.test(p[2]))?.[0] ?? 0;
    const end = rec.parsed.find((p: [number, number, string]) => /^END-42$/m.test(p[2]))?.[0] ?? Infinity;
    const times: number[] = [];
    let last = -1;
    for (const [t, frame] of rec.builds as Array<[number, number]>) {
      if (t < start || t > end || frame === last) continue;
      last = frame;
      times.push(t);
    }
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    expect(times.length, 'the flood is drawn while it lasts').toBeGreaterThanOrEqual(3);
    // (where the page keeps up with small pieces of output it draws them frame by frame)
    const median = [...gaps].sort((x, y) => x - y)[Math.floor(gaps.length / 2)];
    expect(median, `the median time between frames building rows, of ${gaps.map(Math.round)}`).toBeGreaterThanOrEqual(50);
    expect(times.length / ((end - start) / 1000), 'frames a second that built rows').toBeLessThanOrEqual(20);
    expect(await selected(), 'the selection is kept').toBe(shape.select);
  });
}

test('small output after a flood is drawn at the next frame', async ({ app, sshd }) => {
  await app.open();
  await app.page.evaluate(noGpu);
  const id = await openTab(app, sshd);
  await waitScreen(app, id, /\$ $/m);
  await app.page.evaluate(watchRows, id);
  await typeLine(app, id, 'seq 1 100000; echo END-$((6*7))');
  const rows = app.page.locator(`.pane[data-tab="${id}"] .xterm-rows`);
  // the flood and the prompt after it are drawn
  await expect(rows).toContainText(/END-42\s*\S+\$/, { timeout: 60_000 });
  // output with no key before it (a command sent to the shell: it comes as a program's would)
  await app.page.evaluate((tid) => (window as any).__termHandles.get(tid).send('echo LATE-$((6*7))\r'), id);
  await expect(rows).toContainText('LATE-42');
  // a typed key's echo
  await focusTerm(app, id);
  await app.page.keyboard.type('q');
  await expect(rows).toContainText(/\$ q/);
  const rec = await app.page.evaluate(() => (window as any).__rows);
  for (const [what, test] of [
    ['output after the flood', (l: string) => /^LATE-42$/m.test(l)],
    ['the echo', (l: string) => /\$ q$/.test(l)],
  ] as const) {
    const parsed = rec.parsed.find((p: [number, number, string]) => test(p[2]));
    expect(parsed, what).toBeTruthy();
    const built = rec.builds.find((b: [number, number]) => b[0] >= parsed[0]);
    expect(built, `${what} is drawn`).toBeTruthy();
    // drawn in the first frame after it was parsed
    expect(built[1] - parsed[1], `frames from ${what} parsed to drawn`).toBeLessThanOrEqual(1);
  }
  await app.page.keyboard.press('Control+U');
});
