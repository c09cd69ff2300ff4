// The tab bar and its tools, and terminals that stay drawn however many tabs are open:
// a GPU renderer that loses its context gives way to the standard renderer at once, and
// only the terminal in view holds one.
import { test, expect } from '../support/harness';
import { openTab } from '../support/session';
import { marker, typeLine, waitScreen } from './terminal-helpers';

const shell = (app: any, fn: string, ...args: unknown[]) =>
  app.page.evaluate(([f, a]: [string, unknown[]]) => (window as any).__shell.getState()[f](...a), [fn, args]);
const activeId = (app: any) => app.page.evaluate(() => (window as any).__shell.getState().activeId);
const renderer = (app: any, id: string) =>
  app.page.evaluate((tid: string) => (window as any).__termProbes.get(tid).renderer(), id);
/** The text the standard renderer has drawn for a pane. */
const drawnRows = (app: any, id: string) =>
  app.page.locator(`.pane[data-tab="${id}"] .xterm-rows`).textContent().then((t: string | null) => t ?? '');

test('the tab strip shows, activates and closes tabs', async ({ app, sshd }) => {
  await app.open();
  await expect(app.page.locator('.tabbar')).toHaveCount(0);
  const a = await openTab(app, sshd, { title: 'alpha' });
  const b = await openTab(app, sshd, { title: 'beta' });
  const c = await openTab(app, sshd, { title: 'gamma' });
  const tabs = app.page.locator('.tab');
  await expect(tabs.locator('.tab-title')).toHaveText(['alpha', 'beta', 'gamma']);
  await expect(tabs.nth(0)).toHaveAttribute('title', `${sshd.pwUser}@${sshd.host}:${sshd.port}`);
  await expect(tabs.nth(2)).toHaveClass(/is-active/);
  await expect(tabs.nth(0).locator('.dot')).toHaveClass(/connected/);
  await tabs.nth(0).click();
  expect(await activeId(app)).toBe(a);
  await expect(app.page.locator(`.pane[data-tab="${a}"]`)).toHaveClass(/is-active/);
  // a middle click closes, the close button of an inactive tab closes it and leaves the one after it active;
  // the sessions are connected, so each close is confirmed first (by its button, then by Enter)
  const confirm = app.page.locator('.modal.is-ask', { hasText: '关闭会话' });
  await tabs.nth(1).click({ button: 'middle' });
  await expect(confirm).toBeVisible();
  await expect(tabs.locator('.tab-title')).toHaveText(['alpha', 'beta', 'gamma']);
  await confirm.getByRole('button', { name: '关闭' }).click();
  await expect(tabs.locator('.tab-title')).toHaveText(['alpha', 'gamma']);
  expect(await activeId(app)).toBe(a);
  await tabs.nth(0).hover();
  await tabs.nth(0).locator('.tab-x').click();
  await expect(confirm).toBeVisible();
  await app.page.keyboard.press('Enter');
  await expect(tabs.locator('.tab-title')).toHaveText(['gamma']);
  await expect(confirm).toHaveCount(0);
  expect(await activeId(app)).toBe(c);
  expect(b).not.toBe(c);
  await app.page.locator('.tab-add').click();
  expect(await app.page.evaluate(() => (window as any).__shell.getState().dialogOpen)).toBe(true);
});

test('the tools act on the active terminal and the preferences', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  const tool = (title: string) => app.page.locator(`.tab-tools .tool[title^="${title}"]`);
  await expect(tool('在终端中查找')).toBeEnabled();
  const m = marker();
  await typeLine(app, id, m.echo);
  await waitScreen(app, id, new RegExp(`^${m.text}$`, 'm'));
  await tool('清屏').click();
  await expect.poll(() => app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.buffer.active.length, id)).toBeLessThan(60);
  await tool('在终端中查找').click();
  await expect(app.page.locator('.searchbar input')).toBeFocused();
  const prefs = () => app.page.evaluate(() => (window as any).__ui.getState());
  await expect(tool('日志语义高亮：开')).toHaveClass(/is-on/);
  await tool('日志语义高亮').click();
  expect((await prefs()).highlight).toBe(false);
  await expect(tool('日志语义高亮：关')).not.toHaveClass(/is-on/);
  const size = (await prefs()).fontSize;
  await tool('放大字号').click();
  expect((await prefs()).fontSize).toBe(size + 1);
  await tool('缩小字号').click();
  await tool('缩小字号').click();
  expect((await prefs()).fontSize).toBe(size - 1);
  await tool('会话信息').click();
  expect(await app.page.evaluate(() => (window as any).__inspect.getState().open)).toBe(true);
  await expect(tool('收起会话信息')).toHaveClass(/is-on/);
});

test('a terminal whose GPU context is lost is drawn by the standard renderer at once', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  test.skip((await renderer(app, id)) !== 'gpu', 'this browser gives no WebGL context');
  const m = marker();
  await typeLine(app, id, m.echo);
  await waitScreen(app, id, new RegExp(`^${m.text}$`, 'm'));
  await app.page.evaluate((tid) => {
    for (const canvas of document.querySelectorAll<HTMLCanvasElement>(`.pane[data-tab="${tid}"] canvas`)) {
      canvas.getContext('webgl2')?.getExtension('WEBGL_lose_context')?.loseContext();
    }
  }, id);
  // well before the add-on's own 3 s wait
  await expect.poll(() => renderer(app, id), { timeout: 2_000 }).toBe('dom');
  await expect.poll(() => drawnRows(app, id)).toContain(m.text);
  await typeLine(app, id, 'echo after$((1+1))');
  await expect.poll(() => drawnRows(app, id)).toContain('after2');
});

test('only the terminal in view holds a GPU renderer, and a terminal shown again is drawn by one', async ({ app, sshd }) => {
  await app.open();
  const ids: string[] = [];
  const marks: string[] = [];
  for (let i = 0; i < 3; i++) {
    const id = await openTab(app, sshd, { title: `g${i}` });
    test.skip((await renderer(app, id)) !== 'gpu', 'this browser gives no WebGL context');
    const m = marker();
    await typeLine(app, id, m.echo);
    await waitScreen(app, id, new RegExp(`^${m.text}$`, 'm'));
    ids.push(id);
    marks.push(m.text);
  }
  const live = (id: string) =>
    app.page.evaluate((tid) => {
      const canvases = [...document.querySelectorAll<HTMLCanvasElement>(`.pane[data-tab="${tid}"] canvas`)];
      const gl = canvases.map((c) => c.getContext('webgl2')).find((g) => g);
      return !!gl && !gl.isContextLost();
    }, id);
  for (const i of [0, 2, 1, 0]) {
    await shell(app, 'setActive', ids[i]);
    await expect.poll(() => Promise.all(ids.map((id) => renderer(app, id)))).toEqual(ids.map((id) => (id === ids[i] ? 'gpu' : 'dom')));
    expect(await live(ids[i])).toBe(true);
    await waitScreen(app, ids[i], new RegExp(`^${marks[i]}$`, 'm'));
  }
  await typeLine(app, ids[0], 'echo shown$((2+2))');
  await waitScreen(app, ids[0], /^shown4$/m);
});

test('many tabs never leave a blank terminal', async ({ app, sshd }) => {
  test.setTimeout(120_000);
  await app.open();
  const ids: string[] = [];
  const marks: string[] = [];
  for (let i = 0; i < 10; i++) {
    const id = await openTab(app, sshd, { title: `t${i}` });
    const m = marker();
    await typeLine(app, id, m.echo);
    await waitScreen(app, id, new RegExp(`^${m.text}$`, 'm'));
    ids.push(id);
    marks.push(m.text);
  }
  // The web view keeps a limited number of WebGL contexts: take them all, as other pages
  // or a busy GPU process would, so that the terminals' contexts are lost.
  await app.page.evaluate(() => {
    (window as any).__hog = Array.from({ length: 20 }, () => document.createElement('canvas').getContext('webgl2'));
  });
  for (let i = 0; i < ids.length; i++) {
    await shell(app, 'setActive', ids[i]);
    await expect
      .poll(async () => {
        if ((await renderer(app, ids[i])) === 'dom') return (await drawnRows(app, ids[i])).includes(marks[i]);
        return app.page.evaluate((tid) => {
          const canvases = [...document.querySelectorAll<HTMLCanvasElement>(`.pane[data-tab="${tid}"] canvas`)];
          const gl = canvases.map((c) => c.getContext('webgl2')).find((g) => g);
          return !!gl && !gl.isContextLost();
        }, ids[i]);
      }, { message: `tab ${i} drawn` })
      .toBe(true);
  }
  const gpu = await Promise.all(ids.map((id) => renderer(app, id)));
  expect(gpu.filter((r) => r === 'gpu').length).toBeLessThanOrEqual(8);
});
