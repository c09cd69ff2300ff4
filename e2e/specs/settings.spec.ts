import { test, expect, type App } from '../support/harness';
import type { Page } from '@playwright/test';

async function openPanel(page: Page) {
  await page.getByRole('button', { name: '外观与终端设置' }).click();
  await expect(page.locator('.settings-panel')).toBeVisible();
}
const hotkeyBtn = (page: Page) => page.locator('.sp-row', { hasText: '全局热键' }).locator('.hotkey-btn');
const sent = (app: App) => app.commands('hotkey_set').map((c) => c.args.accel);
const stored = (page: Page) => page.evaluate(() => localStorage.getItem('vornet.ui.v2'));

test('preferences change at once and are stored in the exact stored form', async ({ app, page }) => {
  await app.open();
  await openPanel(page);
  expect(await stored(page)).toBeNull();

  const plus = page.getByRole('button', { name: '增大字号' });
  const minus = page.getByRole('button', { name: '减小字号' });
  const value = page.locator('.stepper-value');
  for (let i = 0; i < 14; i++) await plus.click();
  await expect(value).toHaveText('24');
  for (let i = 0; i < 20; i++) await minus.click();
  await expect(value).toHaveText('9');

  await page.getByRole('switch', { name: '光标闪烁' }).click();
  await expect(page.getByRole('switch', { name: '光标闪烁' })).toHaveAttribute('aria-checked', 'false');
  await page.getByRole('radio', { name: '浅色' }).click();
  expect(JSON.parse((await stored(page))!)).toEqual({
    state: { theme: 'light', fontSize: 9, highlight: true, cursorBlink: false, sidebarWidth: 268, completion: true, historyRecord: true },
    version: 0,
  });
  await page.reload();
  await openPanel(page);
  await expect(page.locator('.stepper-value')).toHaveText('9');
  await expect(page.getByRole('switch', { name: '光标闪烁' })).toHaveAttribute('aria-checked', 'false');
});

const COMBOS: Array<[keys: string[], accel: string]> = [
  [['Control', 'Control+Alt', 'Control+Alt+KeyT'], 'Ctrl+Alt+T'],
  [['KeyT', 'Control+Enter', 'Control+Tab', 'Control+Numpad5', 'Shift+KeyT'], 'Shift+T'],
  [['Alt+Shift+Digit1'], 'Alt+Shift+1'],
  [['Control+Shift+F12'], 'Ctrl+Shift+F12'],
  [['Control+Minus'], 'Ctrl+Minus'],
  [['Control+Alt+BracketLeft'], 'Ctrl+Alt+BracketLeft'],
];

test('the hotkey recorder sends one complete combination and shows the back end\'s answer', async ({ app, page }) => {
  await app.open();
  const settings = await app.host.ok<{ hotkey: string }>('settings_get');
  await app.waitForCall('settings_get');
  await openPanel(page);
  const before = settings.hotkey;
  await expect(hotkeyBtn(page)).toHaveText(before);
  for (const [keys, accel] of COMBOS) {
    const count = sent(app).length;
    await hotkeyBtn(page).click();
    await expect(hotkeyBtn(page)).toHaveText('按下组合键…');
    await expect(hotkeyBtn(page)).toHaveClass(/is-rec/);
    for (const k of keys.slice(0, -1)) await page.keyboard.press(k);
    expect(sent(app).length, `nothing sent before ${accel}`).toBe(count);
    await expect(hotkeyBtn(page)).toHaveClass(/is-rec/);
    await page.keyboard.press(keys.at(-1)!);
    await app.waitForCall('hotkey_set', count + 1);
    expect(sent(app).slice(count)).toEqual([accel]);
    const answer = app.commands('hotkey_set').at(-1)!.answer!;
    if ('err' in answer) {
      await expect(page.locator('.sp-error')).toHaveText(answer.err);
      await expect(hotkeyBtn(page)).toHaveText(before);
    } else {
      await expect(page.locator('.sp-error')).toHaveCount(0);
      await expect(hotkeyBtn(page)).toHaveText((answer.ok as { hotkey: string }).hotkey);
    }
  }
  // the page never swallowed those keys for its own shortcuts
  expect(await page.evaluate(() => (window as any).__shell.getState().dialogOpen)).toBe(false);
});

test('Esc, closing the panel and leaving the window each end the recording without sending', async ({ app, page }) => {
  await app.open();
  await app.waitForCall('settings_get');
  await openPanel(page);
  const before = (await hotkeyBtn(page).textContent())!;

  await hotkeyBtn(page).click();
  await page.keyboard.press('Escape');
  await expect(hotkeyBtn(page)).toHaveText(before);

  await hotkeyBtn(page).click();
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await expect(hotkeyBtn(page)).toHaveText(before);
  await expect(hotkeyBtn(page)).not.toHaveClass(/is-rec/);

  await hotkeyBtn(page).click();
  await page.locator('.start').click();
  await expect(page.locator('.settings-panel')).toHaveCount(0);
  // keys reach the page again: Ctrl+T is the page's shortcut, not a new hotkey
  await page.keyboard.press('Control+T');
  expect(await page.evaluate(() => (window as any).__shell.getState().dialogOpen)).toBe(true);
  await page.keyboard.press('Escape');
  await expect(page.locator('.modal-mask')).toHaveCount(0);
  await openPanel(page);
  await expect(hotkeyBtn(page)).toHaveText(before);
  expect(sent(app)).toEqual([]);
});

test('a failed hotkey shows its text under the row until the next recording starts', async ({ app, page }) => {
  app.refuse('hotkey_set', 'Ctrl+Alt+T 注册失败（可能已被其他程序占用）：BadAccess');
  await app.open();
  await openPanel(page);
  await hotkeyBtn(page).click();
  await page.keyboard.press('Control+Alt+KeyT');
  await expect(page.locator('.sp-error')).toHaveText('Ctrl+Alt+T 注册失败（可能已被其他程序占用）：BadAccess');
  await hotkeyBtn(page).click();
  await expect(page.locator('.sp-error')).toHaveCount(0);
});

test('the start-up check switch patches the setting; "检查更新" closes the panel and checks', async ({ app, page }) => {
  await app.open();
  await app.waitForCall('settings_get');
  await openPanel(page);
  const sw = page.getByRole('switch', { name: '启动时自动检查' });
  const shown = (await sw.getAttribute('aria-checked')) === 'true';
  await sw.click();
  const patch = await app.waitForCall('settings_patch');
  expect(patch.args).toEqual({ patch: { autoCheckUpdate: !shown } });
  if ('ok' in patch.answer!) await expect(sw).toHaveAttribute('aria-checked', String(!shown));
  else await expect(sw).toHaveAttribute('aria-checked', String(shown));

  const checks = app.commands('update_check').length;
  await page.getByRole('button', { name: '检查更新' }).click();
  await expect(page.locator('.settings-panel')).toHaveCount(0);
  await app.waitForCall('update_check', checks + 1);
  expect(app.commands('update_check').at(-1)!.args).toEqual({ url: null });
  await expect.poll(() => page.evaluate(() => (window as any).__update.getState().phase)).not.toBe('checking');
});

test('while recording, keys typed into a focused terminal reach neither the terminal nor the page', async ({ app, page }) => {
  await app.open();
  await app.waitForCall('settings_get');
  await page.evaluate(() => {
    const tab = { id: 't1', title: 't1', host: 'h', port: 22, user: 'u', status: 'connected', cols: 120, rows: 32 };
    (window as any).__shell.setState({ tabs: [tab], activeId: 't1' });
  });
  await expect.poll(() => page.evaluate(() => (window as any).__termHandles.has('t1'))).toBe(true);
  await page.evaluate(() => {
    (window as any).__typed = [];
    (window as any).__termHandles.get('t1').term.onData((d: string) => (window as any).__typed.push(d));
  });
  const typed = () => page.evaluate(() => (window as any).__typed as string[]);
  const focusTerminal = () => page.evaluate(() => (window as any).__termHandles.get('t1').focus());

  await openPanel(page);
  await hotkeyBtn(page).click();
  await focusTerminal();
  for (const k of ['KeyA', 'Enter', 'Control+Enter', 'Control+Numpad5', 'Escape']) await page.keyboard.press(k);
  await expect(hotkeyBtn(page)).not.toHaveClass(/is-rec/);
  expect(await typed()).toEqual([]);
  expect(await page.evaluate(() => (window as any).__shell.getState().dialogOpen)).toBe(false);
  expect(sent(app)).toEqual([]);

  // once recording has ended the terminal takes keys again
  await focusTerminal();
  await page.keyboard.press('KeyX');
  await expect.poll(typed).toEqual(['x']);
});
