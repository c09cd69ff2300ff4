import { test, expect } from '../support/harness';
import type { Page } from '@playwright/test';

const shell = (page: Page) => page.evaluate(() => {
  const s = (window as any).__shell.getState();
  return { dialogOpen: s.dialogOpen, activeId: s.activeId, tabs: s.tabs.map((t: any) => t.id) };
});

async function withTabs(page: Page, ids: string[], active: string) {
  await page.evaluate(([ids, active]) => {
    const tab = (id: string) => ({ id, title: id, host: 'h', port: 22, user: 'u', status: 'closed', cols: 120, rows: 32 });
    (window as any).__shell.setState({ tabs: (ids as string[]).map(tab), activeId: active });
  }, [ids, active] as const);
}

test('Ctrl+T opens the connection dialog and Esc closes it; Shift variants are not shortcuts', async ({ app, page }) => {
  await app.open();
  await page.keyboard.press('Control+Shift+T');
  expect((await shell(page)).dialogOpen).toBe(false);
  await page.keyboard.press('Control+T');
  expect((await shell(page)).dialogOpen).toBe(true);
  await page.keyboard.press('Escape');
  expect((await shell(page)).dialogOpen).toBe(false);
  // a tray "new connection" opens it the same way
  await app.emit('tray:new-connection', null);
  await expect.poll(async () => (await shell(page)).dialogOpen).toBe(true);
});

test('Ctrl+Tab cycles tabs with wrap-around and Ctrl+W closes the active one', async ({ app, page }) => {
  await app.open();
  await withTabs(page, ['a', 'b', 'c'], 'c');
  await page.keyboard.press('Control+Tab');
  expect((await shell(page)).activeId).toBe('a');
  await page.keyboard.press('Control+Shift+Tab');
  expect((await shell(page)).activeId).toBe('c');
  await page.keyboard.press('Control+Shift+Tab');
  expect((await shell(page)).activeId).toBe('b');

  await page.keyboard.press('Control+Shift+W');
  expect((await shell(page)).tabs).toEqual(['a', 'b', 'c']);
  await page.keyboard.press('Control+W');
  expect(await shell(page)).toMatchObject({ tabs: ['a', 'c'], activeId: 'c' });
  // closed tabs send nothing to the back end
  expect(app.names()).not.toContain('session_close');

  await withTabs(page, ['only'], 'only');
  await page.keyboard.press('Control+Tab');
  expect((await shell(page)).activeId).toBe('only');
});

test('Ctrl+Tab keeps the browser from acting even with a single tab', async ({ app, page }) => {
  await app.open();
  const prevented = await page.evaluate(() => {
    const e = new KeyboardEvent('keydown', { key: 'Tab', code: 'Tab', ctrlKey: true, bubbles: true, cancelable: true });
    return !document.body.dispatchEvent(e);
  });
  expect(prevented).toBe(true);
});

test('Ctrl+K focuses the sidebar search and Ctrl+F opens the active terminal search', async ({ app, page }) => {
  await app.open();
  await withTabs(page, ['t1', 't2'], 't2');
  await expect(page.locator('.term-host')).toHaveCount(2);
  await page.evaluate(() => {
    (window as any).__found = [];
    (window as any).__termHandles.set('t1', { openSearch: () => (window as any).__found.push('t1') });
    (window as any).__termHandles.set('t2', { openSearch: () => (window as any).__found.push('t2') });
  });
  await page.keyboard.press('Control+K');
  await expect(page.locator('.side-search input')).toBeFocused();
  await page.keyboard.press('Control+F');
  expect(await page.evaluate(() => (window as any).__found)).toEqual(['t2']);
});
