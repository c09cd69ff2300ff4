import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect } from '../support/harness';

const ARTIFACTS = join(__dirname, '..', 'artifacts');

const theme = (page: import('@playwright/test').Page) => page.locator('html');
const bg = (page: import('@playwright/test').Page) =>
  page.evaluate(() => getComputedStyle(document.querySelector('.titlebar')!).backgroundColor);

test('"system" follows the colour scheme live; a fixed theme does not', async ({ app, page }) => {
  await page.emulateMedia({ colorScheme: 'dark' });
  await app.open();
  await expect(theme(page)).toHaveAttribute('data-theme', 'dark');
  expect(await bg(page)).toBe('rgb(18, 22, 28)');

  await page.emulateMedia({ colorScheme: 'light' });
  await expect(theme(page)).toHaveAttribute('data-theme', 'light');
  expect(await bg(page)).toBe('rgb(255, 255, 255)');

  await page.getByRole('button', { name: '外观与终端设置' }).click();
  await page.getByRole('radio', { name: '深色' }).click();
  await expect(theme(page)).toHaveAttribute('data-theme', 'dark');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.emulateMedia({ colorScheme: 'light' });
  await expect(theme(page)).toHaveAttribute('data-theme', 'dark');

  await page.getByRole('radio', { name: '跟随系统' }).click();
  await expect(theme(page)).toHaveAttribute('data-theme', 'light');
});

test('the stored theme is in force from the first screen', async ({ app, page }) => {
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.addInitScript(() => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('vornet.ui.v2', JSON.stringify({ state: { theme: 'light' }, version: 0 }));
      sessionStorage.setItem('seeded', '1');
    }
  });
  await app.open();
  await expect(theme(page)).toHaveAttribute('data-theme', 'light');
  await page.getByRole('button', { name: '外观与终端设置' }).click();
  await expect(page.getByRole('radio', { name: '浅色' })).toHaveAttribute('aria-checked', 'true');
});

for (const scheme of ['dark', 'light'] as const) {
  test(`screenshot of the page in the ${scheme} theme`, async ({ app, page }) => {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await app.open();
    await expect(theme(page)).toHaveAttribute('data-theme', scheme);
    await page.getByRole('button', { name: '外观与终端设置' }).click();
    await expect(page.locator('.settings-panel')).toBeVisible();
    await page.waitForTimeout(250);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, `page-${scheme}.png`) });
  });
}
