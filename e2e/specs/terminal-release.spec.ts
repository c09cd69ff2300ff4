// What a terminal leaves behind when it goes out of view or its tab closes. The GPU renderer a
// terminal gives up stops its timers with it, so nothing keeps the terminal (its scrollback,
// its GL context) once its tab is closed.
import { test, expect } from '../support/harness';
import { openTab } from '../support/session';
import { marker, typeLine, waitScreen } from './terminal-helpers';

// The page's live intervals by period; the GPU renderer blinks a focused terminal's cursor
// every 600 ms.
function trackIntervals(): void {
  const live = new Map<number, number>();
  const set = window.setInterval.bind(window);
  const clear = window.clearInterval.bind(window);
  (window as any).setInterval = (fn: TimerHandler, ms?: number, ...rest: unknown[]) => {
    const id = set(fn, ms, ...rest);
    live.set(id, ms ?? 0);
    return id;
  };
  (window as any).clearInterval = (id?: number) => {
    if (id !== undefined) live.delete(id);
    clear(id);
  };
  (window as any).__blinkTimers = () => [...live.values()].filter((ms) => ms === 600).length;
}

const shell = (app: any, fn: string, ...args: unknown[]) =>
  app.page.evaluate(([f, a]: [string, unknown[]]) => (window as any).__shell.getState()[f](...a), [fn, args]);
const blinkTimers = (app: any): Promise<number> => app.page.evaluate(() => (window as any).__blinkTimers());

const cases = [
  { gone: 'hidden by a new tab while it had the focus', hide: true },
  { gone: 'closed in view with the focus', hide: false },
];

for (const c of cases) {
  test(`a terminal ${c.gone} leaves no renderer behind and is let go once closed`, async ({ app, sshd }) => {
    await app.page.addInitScript(trackIntervals);
    await app.open();
    const a = await openTab(app, sshd, { title: 'a' });
    test.skip(
      (await app.page.evaluate((tid) => (window as any).__termProbes.get(tid).renderer(), a)) !== 'gpu',
      'this browser gives no WebGL context',
    );
    const m = marker();
    await typeLine(app, a, m.echo);
    await waitScreen(app, a, new RegExp(`^${m.text}$`, 'm'));
    // the focused terminal's cursor blinks
    await expect.poll(() => blinkTimers(app)).toBe(1);
    await app.page.evaluate((tid) => {
      (window as any).__closedTerm = new WeakRef((window as any).__termHandles.get(tid).term);
    }, a);
    if (c.hide) {
      const b = await openTab(app, sshd, { title: 'b' });
      await expect.poll(() => app.page.evaluate(() => document.activeElement?.closest('.pane')?.getAttribute('data-tab'))).toBe(b);
      // with the focus nowhere no cursor blinks
      await app.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      await expect.poll(() => blinkTimers(app)).toBe(0);
      await shell(app, 'closeTab', b);
    }
    await shell(app, 'closeTab', a);
    await expect(app.page.locator('.pane')).toHaveCount(0);
    await expect.poll(() => blinkTimers(app)).toBe(0);
    const cdp = await app.page.context().newCDPSession(app.page);
    await expect
      .poll(async () => {
        await cdp.send('HeapProfiler.collectGarbage');
        return app.page.evaluate(() => (window as any).__closedTerm.deref() !== undefined);
      }, { message: 'the closed terminal is collected' })
      .toBe(false);
  });
}
