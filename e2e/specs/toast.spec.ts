import { test, expect } from '../support/harness';

const warning = (t: string) => `全局热键不可用：${t}。请在外观设置里改键。`;

test('a toast stays 6 s after the last show, a new one replaces it, a click hides it', async ({ app, page }) => {
  await page.clock.install();
  await app.open();
  await expect.poll(() => app.isListening('hotkey:error')).toBe(true);
  const toast = page.locator('.toast');

  await app.emit('hotkey:error', 'first');
  await expect(toast).toHaveText(warning('first'));
  await page.clock.runFor(4000);
  await app.emit('hotkey:error', 'second');
  await expect(toast).toHaveText(warning('second'));
  await page.clock.runFor(4000);
  await expect(toast).toHaveText(warning('second'));
  await page.clock.runFor(2100);
  await expect(toast).toHaveCount(0);

  await app.emit('hotkey:error', 'third');
  await expect(toast).toBeVisible();
  await toast.click();
  await expect(toast).toHaveCount(0);
  // the earlier timer of a clicked toast does not hide a later one early
  await app.emit('hotkey:error', 'fourth');
  await page.clock.runFor(5000);
  await expect(toast).toHaveText(warning('fourth'));
});
