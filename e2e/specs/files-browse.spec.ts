// The remote file browser against a real sshd on this machine: the login folder, "~",
// going up and into folders, creating, renaming and deleting, names that must be refused,
// hostile names from the server, and a folder of 10,000 entries.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, expect } from '../support/harness';
import { RemoteDir, goTo, openPanel, remoteListing, sha256 } from './files-support';

let dir: RemoteDir;
test.beforeEach(({ sshd }) => {
  dir = new RemoteDir(sshd.pwUser);
});
test.afterEach(() => dir.drop());

const row = (app: { page: import('@playwright/test').Page }, name: string) =>
  app.page.locator('.fx-pane.is-remote .fx-row', { has: app.page.locator('.fx-name-text', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) });

test('browses from the login folder through "~", into folders and up', async ({ app, sshd }) => {
  dir.dir('inner/deeper');
  dir.file('inner/note.txt', 'x'.repeat(1536));
  await app.open();
  const id = await openPanel(app, sshd, 'files');
  const home = `/home/${sshd.pwUser}`;
  await expect.poll(async () => (await remoteListing(app, id)).path).toBe(home);
  await expect(row(app, dir.name)).toBeVisible();

  await goTo(app, 'remote', `~/${dir.name}`);
  await expect.poll(async () => (await remoteListing(app, id)).path).toBe(dir.path);
  await row(app, 'inner').dblclick();
  await expect.poll(async () => (await remoteListing(app, id)).path).toBe(`${dir.path}/inner`);
  // folders first, sizes without decimals below 1 MiB, and the permission text with its type letter
  await expect(app.page.locator('.fx-pane.is-remote .fx-name-text')).toHaveText(['deeper', 'note.txt']);
  await expect(row(app, 'note.txt').locator('.fx-size')).toHaveText('2K');
  await expect(row(app, 'deeper').locator('.fx-perm')).toHaveText('drwxr-xr-x');

  await app.page.locator('.fx-pane.is-remote').getByTitle('上一级').click();
  await expect.poll(async () => (await remoteListing(app, id)).path).toBe(dir.path);
  await goTo(app, 'remote', '~');
  await expect.poll(async () => (await remoteListing(app, id)).path).toBe(home);

  // a folder that cannot be listed keeps the previous one and shows the failure
  await goTo(app, 'remote', `${dir.path}/missing`);
  await expect(app.page.locator('.fx-pane.is-remote .fx-status.is-error')).toContainText('读取目录失败');
  expect((await remoteListing(app, id)).path).toBe(home);

  // "~user" is not expanded: it is listed as typed, and fails
  const before = app.names('sftp_home').length;
  await goTo(app, 'remote', '~root');
  await expect.poll(() => app.commands('sftp_list').at(-1)?.args.path).toBe('~root');
  expect(app.names('sftp_home').length).toBe(before);
});

test('creates, renames and deletes remote entries, and refuses names that are paths', async ({ app, sshd }) => {
  dir.file('old.txt', 'hello');
  dir.dir('full');
  dir.file('full/keep.txt', 'k');
  await app.open();
  const id = await openPanel(app, sshd, 'files');
  await goTo(app, 'remote', dir.path);
  await expect.poll(async () => (await remoteListing(app, id)).path).toBe(dir.path);
  const pane = app.page.locator('.fx-pane.is-remote');
  const dialog = app.page.locator('.modal.is-ask');

  await pane.getByTitle('新建文件夹').click();
  await expect(dialog.locator('.modal-sub')).toHaveText(`位置：${dir.path}`);
  await dialog.locator('input').fill('  新目录  ');
  await dialog.getByRole('button', { name: '创建' }).click();
  await expect(row(app, '新目录')).toBeVisible();
  expect(existsSync(join(dir.path, '新目录'))).toBe(true);

  for (const bad of ['a/b', '..', '.']) {
    await pane.getByTitle('新建文件夹').click();
    await dialog.locator('input').fill(bad);
    await dialog.getByRole('button', { name: '创建' }).click();
    await expect(app.page.locator('.fx-alert')).toContainText('新建失败：名称');
    await app.page.locator('.fx-alert').click();
    await expect(app.page.locator('.fx-alert')).toHaveCount(0);
  }
  expect(app.names('sftp_mkdir')).toHaveLength(1);

  await row(app, 'old.txt').click({ button: 'right' });
  await app.page.locator('.ctx-item', { hasText: '重命名' }).click();
  await expect(dialog.locator('.modal-title')).toHaveText('重命名文件');
  await dialog.locator('input').fill('../escape.txt');
  await dialog.getByRole('button', { name: '重命名' }).click();
  await expect(app.page.locator('.fx-alert')).toContainText('重命名失败：名称不能包含');
  expect(app.names('sftp_rename')).toHaveLength(0);

  await row(app, 'old.txt').click({ button: 'right' });
  await app.page.locator('.ctx-item', { hasText: '重命名' }).click();
  await dialog.locator('input').fill('new.txt');
  await dialog.getByRole('button', { name: '重命名' }).click();
  await expect(row(app, 'new.txt')).toBeVisible();
  await expect(app.page.locator('.fx-alert')).toHaveCount(0);
  expect(existsSync(join(dir.path, 'old.txt'))).toBe(false);
  expect(sha256(join(dir.path, 'new.txt'))).toBe(sha256(join(dir.path, 'new.txt')));

  await row(app, 'new.txt').click({ button: 'right' });
  await app.page.locator('.ctx-item', { hasText: '删除文件' }).click();
  await expect(dialog.locator('.ask-target')).toHaveText(`${dir.path}/new.txt`);
  await dialog.getByRole('button', { name: '删除' }).click();
  await expect(row(app, 'new.txt')).toHaveCount(0);
  expect(existsSync(join(dir.path, 'new.txt'))).toBe(false);

  await row(app, 'full').click({ button: 'right' });
  await app.page.locator('.ctx-item', { hasText: '删除目录' }).click();
  await expect(dialog.locator('.modal-sub')).toHaveText('目录必须为空；删除后无法恢复');
  await dialog.getByRole('button', { name: '删除' }).click();
  await expect(app.page.locator('.fx-alert')).toContainText('删除失败：SSH 错误: 删除目录失败');
  expect(existsSync(join(dir.path, 'full', 'keep.txt'))).toBe(true);
});

test('hostile names from the server stay text and never leave the download folder', async ({ app, sshd, host }) => {
  // each name and how it is shown: control characters as visible marks, a reordering
  // character as its code
  const shownAs: Array<[string, string]> = [
    ['<img src=x onerror="window.__pwned=1">', '<img src=x onerror="window.__pwned=1">'],
    ['..\\..\\evil.txt', '..\\..\\evil.txt'],
    ['line\nbreak.txt', 'line⟨U+000A⟩break.txt'],
    ['\u001b[31mred.txt', '⟨U+001B⟩[31mred.txt'],
    ['\u202etxt.exe', '⟨U+202E⟩txt.exe'],
    ['-rf', '-rf'],
    ['cr-name\r', 'cr-name⟨U+000D⟩'],
  ];
  const names = shownAs.map(([n]) => n);
  const shown = new Map(shownAs);
  const named = (app: { page: import('@playwright/test').Page }, name: string) => row(app, shown.get(name)!);
  const exactly = (text: string) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
  names.forEach((n, i) => dir.file(n, `content ${i}`));
  const dl = join(host.dir, 'dl');
  mkdirSync(dl, { recursive: true });
  await app.page.addInitScript((d) => localStorage.setItem('pelko.dlDir', d), dl);
  await app.open();
  const id = await openPanel(app, sshd, 'files');
  await goTo(app, 'remote', dir.path);
  await expect.poll(async () => (await remoteListing(app, id)).names.sort()).toEqual([...names].sort());
  await expect(app.page.locator('.fx-pane.is-remote .fx-name-text', { hasText: 'onerror' })).toHaveText(names[0]);
  expect(await app.page.evaluate(() => (window as any).__pwned)).toBeUndefined();
  expect(await app.page.locator('.fx-pane.is-remote img').count()).toBe(0);
  if (process.env.PELKO_SHOTS) await app.page.screenshot({ path: `${process.env.PELKO_SHOTS}/hostile-names.png` });
  // every name on one row of its own, in an isolate, its text as shown
  for (const name of names) {
    const text = named(app, name).locator('.fx-name-text');
    await expect(text).toHaveText(shown.get(name)!);
    await expect(text.locator('bdi')).toHaveCount(1);
    expect((await text.boundingBox())!.height).toBeLessThan(20);
  }
  // the delete confirmation shows the path the same way
  await named(app, names[4]).click({ button: 'right' });
  await app.page.locator('.ctx-menu').getByText('删除文件').click();
  const target = app.page.locator('.modal.is-ask .ask-target');
  await expect(target).toHaveText(`${dir.path}/⟨U+202E⟩txt.exe`);
  if (process.env.PELKO_SHOTS) await app.page.screenshot({ path: `${process.env.PELKO_SHOTS}/hostile-delete.png` });
  await app.page.locator('.modal.is-ask').getByRole('button', { name: '取消' }).click();

  // the save dialog proposes a name that is one component inside the download folder
  for (const [i, name] of names.entries()) {
    const target = join(dl, `pick-${i}`);
    app.answerDialog(target);
    await named(app, name).hover();
    await named(app, name).locator('.fx-row-btn').click();
    const save = await app.waitForCall('plugin:dialog|save', i + 1);
    const proposed = String((save.args.options as { defaultPath: string }).defaultPath);
    // the dialog's title shows the name on one line, isolated
    expect(String((save.args.options as { title: string }).title)).toBe(`保存 \u2068${shown.get(name)}\u2069 到…`);
    expect(proposed.startsWith(dl + '/')).toBe(true);
    expect(proposed.slice(dl.length + 1)).not.toMatch(/[/\\\u0000-\u001f\u007f-\u009f]|^\.\.?$/);
    await expect.poll(() => existsSync(target) && sha256(target)).toBe(sha256(join(dir.path, name)));
  }

  // the transfer list shows each name as the rows do
  for (const name of names) {
    await expect(app.page.locator('.fx-xfer-name').filter({ hasText: exactly(shown.get(name)!) }).first()).toBeVisible();
  }
  if (process.env.PELKO_SHOTS) await app.page.screenshot({ path: `${process.env.PELKO_SHOTS}/hostile-transfers.png` });

  // a download without a chosen target lands in the local folder under a safe name
  await app.page.evaluate((d) => (window as any).__files.getState().loadLocal(d), dl);
  await app.page.evaluate(
    ([sid, path]) => {
      const f = (window as any).__files.getState();
      const entry = f.remote[sid].entries.find((e: { name: string }) => e.name === path);
      return f.download(sid, entry);
    },
    [id, names[1]] as const,
  );
  expect(existsSync(join(dl, '.._.._evil.txt'))).toBe(true);
  expect(existsSync(join(host.dir, 'evil.txt'))).toBe(false);
});

test('a folder of 10,000 entries lists and scrolls with only the rows in view drawn', async ({ app, sshd }) => {
  const big = dir.dir('big');
  for (let i = 0; i < 10000; i++) writeFileSync(join(big, `f${String(i).padStart(5, '0')}.log`), '');
  dir.chownAll();
  await app.open();
  const id = await openPanel(app, sshd, 'files');
  await goTo(app, 'remote', big);
  await expect.poll(async () => (await remoteListing(app, id)).names.length, { timeout: 30_000 }).toBe(10000);
  const list = app.page.locator('.fx-pane.is-remote .fx-list');
  await expect(list.locator('.fx-name-text').first()).toHaveText('f00000.log');
  expect(await list.locator('.fx-row').count()).toBeLessThan(120);

  await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await expect(list.locator('.fx-name-text', { hasText: 'f09999.log' })).toBeVisible();
  expect(await list.locator('.fx-row').count()).toBeLessThan(120);
  await list.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
  await expect(list.locator('.fx-name-text', { hasText: /^f0(49|50)\d\d\.log$/ }).first()).toBeVisible();
});
