import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test, expect, type App } from '../support/harness';
import { REPO } from '../support/cmdhost';
import { HOSTILE, credential, listProfiles, saveProfile } from '../fixtures/sessions';

const FIXTURES = join(REPO, 'tests', 'fixtures', 'import');

const io = (page: Page) => page.locator('.io-modal');

async function openIo(page: Page) {
  await page.getByTitle('导入 / 导出会话（支持 Xshell 的 .xts）').click();
  await expect(io(page).locator('.modal-title')).toHaveText('会话导入 / 导出');
}

async function scanFile(app: App, page: Page, path: string) {
  app.answerDialog(path);
  await io(page).getByRole('button', { name: '选择文件', exact: true }).click();
  await expect(io(page).locator('.io-summary')).toBeVisible();
}

const foot = (page: Page) => io(page).locator('.modal-foot');

test('a UTF-16 .xsh file: preview, import, one password for the imported session', async ({ app, page, host }) => {
  await app.open();
  await openIo(page);
  await expect(foot(page).locator('.hint')).toHaveText('支持 .xts / .xsh / .json');
  await expect(foot(page).getByRole('button', { name: '导入 0' })).toBeDisabled();
  await scanFile(app, page, join(FIXTURES, 'xsh', 'utf16le-bom-crlf.xsh'));
  const open = app.commands('plugin:dialog|open').at(-1)!;
  expect(open.args.options).toEqual({
    multiple: false, directory: false, title: '选择 Xshell 导出包或会话文件',
    filters: [{ name: '会话文件', extensions: ['xts', 'xsh', 'json', 'zip'] }],
  });
  const d = io(page);
  await expect(d.locator('.io-badge')).toHaveText('Xshell');
  await expect(d.locator('.io-summary')).toContainText('识别到 1 个会话');
  await expect(d.locator('.io-item-name')).toHaveText('Web 服务器');
  await expect(d.locator('.io-item-addr')).toHaveText('root@10.0.0.5:2222');
  await expect(d.locator('.io-item-note')).toHaveText('密码由 Xshell 加密保存，无法迁移');
  await expect(foot(page).locator('.hint')).toHaveText('将导入 1 个');
  await foot(page).getByRole('button', { name: '导入 1' }).click();
  await expect(d.locator('.io-result')).toHaveText('已导入 1 个');
  await expect(foot(page).locator('.hint')).toHaveText('会话列表已刷新');
  await expect(foot(page).getByRole('button', { name: '导入 1' })).toBeDisabled();
  await expect(foot(page).getByRole('button', { name: '关闭' })).toBeVisible();
  await expect(page.locator('.sess-name')).toHaveText('Web 服务器');

  await expect(d.locator('.io-pass-title')).toHaveText('这 1 个会话还没有密码');
  const input = d.locator('.io-pass-input');
  const store = d.getByRole('button', { name: '保存到 1 个' });
  await expect(store).toBeDisabled();
  // Blanks are a password too: sent as typed.
  await input.fill('  ');
  await input.press('Enter');
  await expect(d.locator('.io-pass-done')).toHaveText('已为 1 个会话保存密码（AES-256-GCM 加密，只存在本机）');
  const [p] = await listProfiles(host);
  expect(await credential(host, p.id)).toBe('  ');
  await expect(page.locator('.sess-lock')).toHaveCount(1);
  // Esc in the dialog closes only the dialog.
  await page.keyboard.press('Escape');
  await expect(d).toHaveCount(0);
});

test('an .xts archive with a session that cannot be imported, and a folder source', async ({ app, page, host }) => {
  const xshell = join(host.dir, 'home', 'Documents', 'NetSarang Computer', '7', 'Xshell', 'Sessions');
  mkdirSync(xshell, { recursive: true });
  copyFileSync(join(FIXTURES, 'xsh', 'utf8.xsh'), join(xshell, 'a.xsh'));
  await app.open();
  await openIo(page);
  const d = io(page);
  await expect(d.locator('.io-local')).toHaveText(xshell);
  await d.getByRole('button', { name: '用本机 Xshell' }).click();
  await expect(d.locator('.io-summary')).toContainText('识别到 1 个会话');
  expect((await app.waitForCall('sessions_scan')).args).toEqual({ path: xshell });
  await d.getByRole('button', { name: '换来源' }).click();

  app.answerDialog(join(FIXTURES, 'xsh'));
  await d.getByRole('button', { name: '选择文件夹' }).click();
  await expect(d.locator('.io-summary')).toContainText('识别到 4 个会话');
  expect(app.commands('plugin:dialog|open').at(-1)!.args.options).toEqual({
    multiple: false, directory: true, title: '选择 Xshell 的 Sessions 目录',
  });
  await d.getByRole('button', { name: '换来源' }).click();
  // A cancelled file dialog changes nothing.
  app.answerDialog(null);
  await d.getByRole('button', { name: '选择文件', exact: true }).click();
  await expect(d.getByRole('button', { name: '选择文件', exact: true })).toBeVisible();

  await scanFile(app, page, join(FIXTURES, 'xts', 'deflated.xts'));
  await expect(d.locator('.io-summary')).toContainText('识别到 3 个会话，1 个无法导入');
  await expect(d.locator('.io-item.is-skipped .io-item-skip')).toHaveText('TELNET 协议暂不支持');
  await expect(d.locator('.io-item.is-skipped .io-item-addr')).toHaveText('?@old.example');
  await expect(d.locator('.io-item-group')).toHaveText('Group A/Sub');
  await d.getByRole('radio', { name: '都留下' }).click();
  await foot(page).getByRole('button', { name: '导入 2' }).click();
  await expect(d.locator('.io-result')).toHaveText('已导入 2 个 · 跳过 1 个');
  // Only the password profile is offered the shared password: the key profile's stored secret
  // would be its passphrase.
  await expect(d.locator('.io-pass-title')).toHaveText('这 1 个会话还没有密码');
  const names = (await listProfiles(host)).map((p) => [p.name, p.group, p.auth]);
  expect(names).toEqual([['web', 'Group A/Sub', 'password'], ['DB', '', 'key']]);
});

test('every item refused: nothing to import', async ({ app, page, host }) => {
  const file = join(host.dir, 'old.xsh');
  writeFileSync(file, `[CONNECTION]\nName=${HOSTILE}\nHost=old.example\nProtocol=Telnet\n`);
  await app.open();
  await openIo(page);
  await scanFile(app, page, file);
  await expect(io(page).locator('.io-summary')).toContainText('识别到 1 个会话，1 个无法导入');
  await expect(io(page).locator('.io-item-name')).toHaveText(HOSTILE);
  await expect(foot(page).locator('.hint')).toHaveText('将导入 0 个');
  await expect(foot(page).getByRole('button', { name: '导入 0' })).toBeDisabled();
  // A source that cannot be read shows the reader's text and returns to the choice.
  await io(page).getByRole('button', { name: '换来源' }).click();
  app.answerDialog(join(FIXTURES, 'xts', 'encrypted.xts'));
  await io(page).getByRole('button', { name: '选择文件', exact: true }).click();
  const scan = await app.waitForCall('sessions_scan', 2);
  expect(scan.answer).toHaveProperty('err');
  await expect(io(page).locator('.io-error')).toHaveText((scan.answer as { err: string }).err);
  await expect(io(page).getByRole('button', { name: '选择文件', exact: true })).toBeVisible();
  expect(await page.locator('img, b').count()).toBe(0);
});

test('export to JSON and OpenSSH on disk, then the JSON back in with each mode', async ({ app, page, host }) => {
  const web = await saveProfile(host, { name: 'web', group: '生产', host: 'web.example', port: 2222, user: 'root' }, 'web-pw');
  await saveProfile(host, { name: 'db', host: 'db.example', user: 'dba', auth: 'key', keyPath: '/k/id_db' });
  await saveProfile(host, { name: 'plain', host: 'plain.example', user: 'ops' });
  await app.open();
  await openIo(page);
  const d = io(page);
  await d.getByRole('radio', { name: '导出' }).click();
  await expect(d.locator('.io-box-title')).toHaveText('导出 3 个会话');
  await expect(foot(page).locator('.hint')).toHaveText('密码默认不导出');

  const bare = join(host.dir, 'bare.json');
  app.answerDialog(bare);
  await foot(page).getByRole('button', { name: '导出' }).click();
  await expect(d.locator('.io-result')).toHaveText(`已导出 3 个会话到 ${bare}`);
  const save = app.commands('plugin:dialog|save').at(-1)!.args.options as Record<string, unknown>;
  expect(save.title).toBe('导出会话');
  expect(save.defaultPath).toMatch(/^pelko-sessions-\d{8}\.json$/);
  expect(save.filters).toEqual([{ name: 'Marnet会话包', extensions: ['json'] }]);
  const bareDoc = JSON.parse(readFileSync(bare, 'utf8'));
  expect(bareDoc.format).toBe('pelko.sessions');
  expect(bareDoc.profiles.map((p: any) => [p.name, p.password])).toEqual([['web', undefined], ['db', undefined], ['plain', undefined]]);

  const withPw = join(host.dir, 'with-pw.json');
  await d.locator('.io-secret input').check();
  app.answerDialog(withPw);
  await foot(page).getByRole('button', { name: '导出' }).click();
  await expect(d.locator('.io-result')).toHaveText(`已导出 3 个会话到 ${withPw}`);
  expect(JSON.parse(readFileSync(withPw, 'utf8')).profiles.map((p: any) => p.password)).toEqual(['web-pw', undefined, undefined]);

  // OpenSSH text never carries passwords, whatever the box says; the box stays ticked.
  await d.getByRole('radio', { name: 'OpenSSH config' }).click();
  await expect(d.locator('.io-secret')).toHaveCount(0);
  const cfg = join(host.dir, 'ssh_config');
  app.answerDialog(cfg);
  await foot(page).getByRole('button', { name: '导出' }).click();
  await expect(d.locator('.io-result')).toHaveText(`已导出 3 个会话到 ${cfg}`);
  const text = readFileSync(cfg, 'utf8');
  expect(app.commands('sessions_export').at(-1)!.args).toEqual({ path: cfg, ids: null, includeSecret: false, format: 'openssh' });
  expect(text).toMatch(/^Host .*\n\s+HostName web\.example\n\s+Port 2222\n\s+User root/m);
  expect(text).toMatch(/IdentityFile \/k\/id_db/);
  expect(text).not.toContain('web-pw');
  expect(app.commands('plugin:dialog|save').at(-1)!.args.options).toEqual({
    title: '导出会话', defaultPath: 'ssh_config', filters: [{ name: 'OpenSSH 配置', extensions: ['txt', 'config'] }],
  });
  await d.getByRole('radio', { name: 'Marnet JSON' }).click();
  await expect(d.locator('.io-secret input')).toBeChecked();
  // A cancelled save dialog shows nothing new.
  app.answerDialog(null);
  await foot(page).getByRole('button', { name: '导出' }).click();
  await expect(d.locator('.io-result')).toHaveText(`已导出 3 个会话到 ${cfg}`);

  await d.getByRole('radio', { name: '导入' }).click();
  const runMode = async (mode: string, result: string) => {
    await scanFile(app, page, withPw);
    await expect(d.locator('.io-badge')).toHaveText('Marnet');
    await d.getByRole('radio', { name: mode }).click();
    await foot(page).getByRole('button', { name: '导入 3' }).click();
    await expect(d.locator('.io-result')).toHaveText(result);
  };
  await runMode('跳过', '已导入 0 个 · 跳过 3 个');
  await expect(d.locator('.io-pass')).toHaveCount(0);
  await d.getByRole('button', { name: '换来源' }).click();
  await runMode('覆盖', '已导入 0 个 · 覆盖 3 个');
  await expect(d.locator('.io-pass-title')).toHaveText('这 1 个会话还没有密码');
  await d.getByRole('button', { name: '换来源' }).click();
  await runMode('都留下', '已导入 3 个');
  // The copies of web came with their password, db is a key profile: only plain (2) is offered.
  await expect(d.locator('.io-pass-title')).toHaveText('这 1 个会话还没有密码');
  await d.locator('.io-pass-input').fill('shared');
  await d.getByRole('button', { name: '保存到 1 个' }).click();
  await expect(d.locator('.io-pass-done')).toContainText('已为 1 个会话保存密码');
  const after = await listProfiles(host);
  expect(after.map((p) => p.name)).toEqual(['web', 'db', 'plain', 'web (2)', 'db (2)', 'plain (2)']);
  const secrets = await Promise.all(after.map((p) => credential(host, p.id)));
  expect(secrets).toEqual(['web-pw', null, null, 'web-pw', null, 'shared']);
  expect(after[0].id).toBe(web.id);
  await foot(page).getByRole('button', { name: '关闭' }).click();
  await expect(d).toHaveCount(0);
});

test('export is disabled with no profiles; a failing export shows its text', async ({ app, page }) => {
  app.refuse('sessions_export', '写入失败: <b>只读</b>');
  await app.open();
  await openIo(page);
  await io(page).getByRole('radio', { name: '导出' }).click();
  await expect(io(page).locator('.io-box-title')).toHaveText('导出 0 个会话');
  await expect(foot(page).getByRole('button', { name: '导出' })).toBeDisabled();
  await page.evaluate(() => (window as any).__shell.setState({ profiles: [{ id: 'p_x', name: 'x', host: 'x', port: 22, user: 'u', auth: 'password', keyPath: null, hasSecret: false, group: '', groupName: '' }] }));
  app.answerDialog('/nonexistent/out.json');
  await foot(page).getByRole('button', { name: '导出' }).click();
  await expect(io(page).locator('.io-error')).toHaveText('写入失败: <b>只读</b>');
  // A press on the backdrop closes the dialog.
  await page.mouse.click(5, 400);
  await expect(io(page)).toHaveCount(0);
});
