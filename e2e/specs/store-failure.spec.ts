import { mkdirSync, rmdirSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect } from '../support/harness';

// A store file that cannot be written (here: a folder stands where its temporary file goes)
// still lets the change through, but the page warns once that it will not survive a restart.
test('a failed store write shows one warning toast naming the file', async ({ app, host, page }) => {
  await app.open();
  await expect.poll(() => app.isListening('store:write-failed')).toBe(true);
  const dataDir = join(host.dir, 'appdata', 'Pelko');
  const blocker = join(dataDir, 'settings.tmp');
  mkdirSync(blocker, { recursive: true });

  await host.call('settings_patch', { patch: { autoCheckUpdate: false } });
  const toast = page.locator('.toast');
  await expect(toast).toContainText(`保存失败：${join(dataDir, 'settings.json')}：`);
  await expect(toast).toContainText('，本次更改在重启后会丢失');
  await expect(toast).not.toHaveClass(/is-ok/);
  // the change itself holds for this run
  expect(await host.ok('settings_get')).toMatchObject({ autoCheckUpdate: false });

  // a second failure of the same file is not told again; after a good write it would be
  await toast.click();
  await host.call('settings_patch', { patch: { autoCheckUpdate: true } });
  await host.ok('app_ping');
  await expect(toast).toHaveCount(0);
  rmdirSync(blocker);
  await host.call('settings_patch', { patch: { autoCheckUpdate: false } });
  mkdirSync(blocker);
  await host.call('settings_patch', { patch: { autoCheckUpdate: true } });
  await expect(toast).toContainText('保存失败：');
});
