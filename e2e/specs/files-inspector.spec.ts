// The side panel's system summary against a real sshd on this machine, its failure state,
// and the panel width kept per page of the panel.
import { hostname } from 'node:os';
import { test, expect } from '../support/harness';
import { openPanel } from './files-support';

test('the summary shows the remote system of the active tab', async ({ app, sshd }) => {
  await app.open();
  await openPanel(app, sshd, 'info');
  const panel = app.page.locator('aside.insp');
  await expect(panel.locator('.si-badge')).toHaveText('DB');
  await expect(panel.locator('.si-badge')).toHaveCSS('background-color', 'rgb(215, 10, 83)');
  await expect(panel.locator('.si-os-name')).toContainText('Debian');
  const row = (label: string) => panel.locator('.si-row', { has: app.page.locator('.si-label', { hasText: label }) }).locator('.si-value');
  await expect(row('主机名')).toHaveText(hostname());
  await expect(row('用户')).toHaveText(sshd.pwUser);
  await expect(row('当前目录')).toHaveText(`/home/${sshd.pwUser}`);
  await expect(row('当前目录')).toHaveAttribute('title', '提示符未发 OSC 7，显示登录目录');
  await expect(row('Shell')).toHaveText('bash');
  await expect(row('运行时长')).toHaveText(/分钟|分|小时/);
  await expect(row('地址')).not.toHaveText('—');
  await expect(panel.locator('.si-bar-value').first()).toHaveText(/^\d+(\.\d)?[GM] \/ \d+(\.\d)?[GM]$/);
  await expect(panel.locator('.si-load-cell')).toHaveCount(3);
  await expect(panel.locator('.si-foot')).toHaveText(/^采集耗时 \d+ ms$/);

  // a forced refresh asks again; the button is disabled while it runs
  const before = app.names('session_sysinfo').length;
  await panel.getByTitle('重新采集').click();
  await expect.poll(() => app.names('session_sysinfo').length).toBeGreaterThan(before);
  await expect(panel.getByTitle('重新采集')).toBeEnabled();
});

test('a failed probe shows its text and retries on request', async ({ app, sshd }) => {
  app.refuse('session_sysinfo', '采集失败：probe refused');
  await app.open();
  const id = await openPanel(app, sshd, 'info');
  const panel = app.page.locator('aside.insp');
  await expect(panel.locator('.si-failed-title')).toHaveText('采集失败');
  await expect(panel.locator('.si-failed-text')).toHaveText('采集失败：probe refused');
  // The pane also asks by itself shortly after connecting: let every automatic call land
  // (the count stays the same over two looks) before counting the retry's.
  let seen = -1;
  await expect
    .poll(
      () => {
        const n = app.names('session_sysinfo').length;
        const same = n === seen;
        seen = n;
        return same;
      },
      { intervals: [500] },
    )
    .toBe(true);
  const asked = app.names('session_sysinfo').length;
  await panel.getByRole('button', { name: '重试' }).click();
  await expect.poll(() => app.names('session_sysinfo').length).toBe(asked + 1);
  await expect(panel.locator('.si-failed-text')).toHaveText('采集失败：probe refused');
  expect(await app.page.evaluate((sid) => (window as any).__inspect.getState().data[sid], id)).toBeUndefined();
});

test('the panel width is dragged, kept per page and reset by a double click', async ({ app, sshd }) => {
  await app.page.addInitScript(() => localStorage.setItem('pelko.inspW', '180'));
  await app.open();
  await openPanel(app, sshd, 'info');
  const panel = app.page.locator('aside.insp');
  const width = async () => Math.round((await panel.boundingBox())!.width);
  await expect.poll(width).toBe(294);

  const grip = panel.locator('.insp-grip');
  const box = (await grip.boundingBox())!;
  await app.page.mouse.move(box.x + 3, box.y + 100);
  await app.page.mouse.down();
  await app.page.mouse.move(box.x + 3 - 100, box.y + 100, { steps: 4 });
  await app.page.mouse.up();
  await expect.poll(width).toBe(394);
  expect(await app.page.evaluate(() => localStorage.getItem('pelko.inspW'))).toBe('394');

  // the two-column file view has a width of its own
  await app.page.evaluate(() => {
    const f = (window as any).__files.getState();
    f.setPane('files');
    f.setWide(true);
  });
  await expect(panel).toHaveClass(/is-wide/);
  await expect.poll(width).toBe(Math.round(Math.min(620, 1320 * 0.54)));
  await app.page.evaluate(() => (window as any).__files.getState().setWide(false));
  await expect.poll(width).toBe(394);

  await grip.dblclick();
  await expect.poll(width).toBe(294);
  expect(await app.page.evaluate(() => localStorage.getItem('pelko.inspW'))).toBeNull();
});
