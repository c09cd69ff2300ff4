// The page's test hooks (window.__api, __shell, __termHandles, ...) exist only when the host
// marks the page as under test; the page as shipped has none of them and works as usual.
import { test, expect } from '../support/harness';

test.describe('the page as shipped', () => {
  test.use({ testHooks: false });

  test('has no test hooks on window and still starts', async ({ app, page }) => {
    await app.open();
    await app.waitForCall('profiles_list');
    const extra = await page.evaluate(() =>
      Object.getOwnPropertyNames(window).filter(
        // the host's own entry points stay: events in, and (here) the test host's call
        (k) => k.startsWith('__') && !['__pelkoEvent', '__pelkoEvents', '__pelkoInvoke'].includes(k) && !k.startsWith('__playwright'),
      ),
    );
    expect(extra).toEqual([]);
    expect(await page.evaluate(() => (window as { __api?: unknown }).__api)).toBeUndefined();
  });
});

test('a page marked as under test has its hooks', async ({ app, page }) => {
  await app.open();
  expect(await page.evaluate(() => typeof (window as { __api?: { ping?: unknown } }).__api?.ping)).toBe('function');
  expect(await page.evaluate(() => (window as { __termHandles?: unknown }).__termHandles instanceof Map)).toBe(true);
});
