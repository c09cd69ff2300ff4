import { test, expect } from '../support/harness';

const HOSTILE = '<img src=x onerror="window.__pwned=1"><b>粗体</b>&amp;';

test('texts from outside are shown literally, never as markup', async ({ app, page, host }) => {
  const saved = await host.call('profile_save', {
    profile: { id: '', name: HOSTILE, group: HOSTILE, host: 'h.example', port: 22, user: 'u', auth: 'password', keyPath: null },
    secret: null,
  });
  app.refuse('hotkey_set', HOSTILE);
  await app.open();

  expect(saved).toHaveProperty('ok');
  await expect.poll(() => page.evaluate(() => (window as any).__shell.getState().profiles.map((p: any) => [p.name, p.groupName])))
    .toEqual([[HOSTILE, HOSTILE]]);

  await expect.poll(() => app.isListening('hotkey:error')).toBe(true);
  await app.emit('hotkey:error', HOSTILE);
  await expect(page.locator('.toast-text')).toHaveText(`全局热键不可用：${HOSTILE}。请在外观设置里改键。`);

  await page.getByRole('button', { name: '外观与终端设置' }).click();
  await page.locator('.hotkey-btn').first().click();
  await page.keyboard.press('Control+Alt+KeyY');
  await expect(page.locator('.sp-error')).toHaveText(HOSTILE);

  expect(await page.locator('img, b').count()).toBe(0);
  expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
});
