// Saved sessions opened from the list and the dialog against a real sshd: the tab slice as
// the user drives it.
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test, expect, type App } from '../support/harness';
import { tabStatus } from '../support/session';
import type { CmdHost } from '../support/cmdhost';
import { credential, pageTabs, saveProfile, shellField } from '../fixtures/sessions';
import { pauseToAnswer } from './answer-pause';

const sessions = async (host: CmdHost) => ((await host.ok('session_list')) as { id: string }[]).map((s) => s.id).sort();

const item = (page: Page, name: string) =>
  page.locator('.sess').filter({ has: page.locator('.sess-name').getByText(name, { exact: true }) });

async function waitTabs(page: Page, n: number) {
  await expect.poll(async () => (await pageTabs(page)).length).toBe(n);
  return pageTabs(page);
}

async function allConnected(app: App, page: Page) {
  for (const t of await pageTabs(page)) await expect.poll(() => tabStatus(app, t.id as string), { timeout: 30_000 }).toBe('connected');
}

test('a click on a saved profile opens its tab, marks it online and records it as recent', async ({ app, page, host, sshd }) => {
  const p = await saveProfile(host, { name: '主机', host: sshd.host, port: sshd.port, user: sshd.pwUser }, sshd.password);
  await app.open();
  await item(page, '主机').click();
  const [tab] = await waitTabs(page, 1);
  expect(await shellField(page, 'activeId')).toBe(tab.id);
  expect(tab).toMatchObject({ profileId: p.id, title: '主机', host: sshd.host, port: sshd.port, user: sshd.pwUser });
  await expect(item(page, '主机')).toHaveClass(/is-online/);
  await expect(item(page, '主机').locator('.sess-dot')).toHaveCount(1);
  await expect.poll(() => tabStatus(app, tab.id as string), { timeout: 30_000 }).toBe('connected');
  expect(await sessions(host)).toEqual([tab.id]);
  expect(await page.evaluate(() => localStorage.getItem('vornet.recent.v1'))).toBe(JSON.stringify([p.id]));
  await expect(page.locator('.start')).toHaveCount(0);

  // the session is connected: Ctrl+W asks first, Enter confirms
  await page.keyboard.press('Control+KeyW');
  await expect(page.locator('.modal.is-ask', { hasText: '关闭会话' })).toBeVisible();
  await pauseToAnswer(page);
  await page.keyboard.press('Enter');
  await expect.poll(() => sessions(host)).toEqual([]);
  await expect(item(page, '主机')).not.toHaveClass(/is-online/);
  await expect(page.locator('.start')).toBeVisible();
});

test('tabs opened from the list: two clicks give two tabs, closing activates the right one', async ({ app, page, host, sshd }) => {
  await saveProfile(host, { name: 'pw', host: sshd.host, port: sshd.port, user: sshd.pwUser }, sshd.password);
  await app.open();
  // a double click opens one tab (its second click comes while the first still opens); a click
  // after the tab connected opens another
  for (let i = 0; i < 3; i++) {
    await item(page, 'pw').dblclick();
    const opened = await waitTabs(page, i + 1);
    await expect.poll(() => tabStatus(app, opened[i].id as string), { timeout: 30_000 }).toBe('connected');
    expect(await pageTabs(page)).toHaveLength(i + 1);
  }
  const tabs = await waitTabs(page, 3);
  const ids = tabs.map((t) => t.id as string);
  expect(new Set(ids).size).toBe(3);
  await allConnected(app, page);
  expect(await sessions(host)).toEqual([...ids].sort());

  const shell = (fn: string, id?: string) =>
    page.evaluate(([f, i]) => (window as any).__shell.getState()[f as string](i), [fn, id] as const);
  const confirmClose = async () => {
    await expect(page.locator('.modal.is-ask', { hasText: '关闭会话' })).toBeVisible();
    await pauseToAnswer(page);
    await page.keyboard.press('Enter');
  };
  await shell('setActive', ids[1]);
  await page.keyboard.press('Control+KeyW');
  await confirmClose();
  await expect.poll(() => shellField(page, 'activeId')).toBe(ids[2]);
  // Closing an inactive tab keeps the active one.
  await shell('closeTab', ids[0]);
  await expect.poll(() => shellField(page, 'activeId')).toBe(ids[2]);
  await expect.poll(() => sessions(host)).toEqual([ids[2]]);
  // the tab that took the closed one's place takes keys typed after a pause
  await pauseToAnswer(page);
  await page.keyboard.press('Control+KeyW');
  await confirmClose();
  await expect.poll(() => shellField(page, 'activeId')).toBe(null);
  await expect(page.locator('.start')).toBeVisible();
  await expect.poll(() => sessions(host)).toEqual([]);
});

test('closing a tab while its session opens leaves no session behind', async ({ app, page, host, sshd }) => {
  await saveProfile(host, { name: 'pw', host: sshd.host, port: sshd.port, user: sshd.pwUser }, sshd.password);
  await app.open();
  for (let round = 1; round <= 3; round++) {
    await item(page, 'pw').click();
    await expect.poll(() => app.commands('session_open').length).toBe(round);
    await page.keyboard.press('Control+KeyW');
    // A fast server may have let the session connect before the key: then the close asks first.
    const ask = page.locator('.modal.is-ask', { hasText: '关闭会话' });
    await expect.poll(async () => (await pageTabs(page)).length === 0 || (await ask.isVisible())).toBe(true);
    if (await ask.isVisible()) {
      await pauseToAnswer(page);
      await page.keyboard.press('Enter');
    }
    await app.waitForCall('session_open', round);
    await expect.poll(() => sessions(host)).toEqual([]);
    expect(await pageTabs(page)).toEqual([]);
  }
});

test('the dialog connects with a typed password it does not keep; reconnect sends the same request', async ({ app, page, host, sshd }) => {
  const p = await saveProfile(host, { name: 'ask', host: sshd.host, port: sshd.port, user: sshd.pwUser });
  await app.open();
  // No stored password: the click opens the dialog on the profile.
  await item(page, 'ask').click();
  const d = page.locator('form.modal');
  await expect(d.locator('.modal-title')).toHaveText('编辑会话');
  await expect(d.locator('#f-pass')).toBeFocused();
  await d.locator('#f-pass').fill(sshd.password);
  await d.locator('#f-pass').press('Enter');
  await expect(d).toHaveCount(0);
  const [tab] = await waitTabs(page, 1);
  await expect.poll(() => tabStatus(app, tab.id as string), { timeout: 30_000 }).toBe('connected');
  expect(await credential(host, p.id)).toBeNull();
  const first = app.commands('session_open').at(-1)!.args;

  // The remote shell ends (its pane shows the tab closed); the tab reconnects without asking.
  await host.ok('session_write', { id: tab.id, bytes: [...Buffer.from('exit\n')] });
  await expect.poll(() => tabStatus(app, tab.id as string), { timeout: 30_000 }).toBe('closed');
  await page.evaluate((id) => (window as any).__shell.getState().reconnect(id), tab.id);
  await app.waitForCall('session_open', 2);
  await expect.poll(() => tabStatus(app, tab.id as string), { timeout: 30_000 }).toBe('connected');
  // The same request, at the pane's size now (a loaded machine may have opened the first at
  // the default size, before the pane had measured itself).
  const again = app.commands('session_open').at(-1)!.args as { req: Record<string, unknown> };
  const size = await page.evaluate((id) => (window as any).__shell.getState().paneSizes[id], tab.id as string);
  const { cols: _c, rows: _r, ...rest } = (first as { req: Record<string, unknown> }).req;
  expect(again).toEqual({ ...first, req: { ...rest, cols: size.cols, rows: size.rows } });
  expect(await sessions(host)).toEqual([tab.id]);
});

test('a key profile connects with its stored passphrase, and the menu says a secret is saved', async ({ app, page, host, sshd }) => {
  await saveProfile(
    host,
    { name: 'key', host: sshd.host, port: sshd.port, user: sshd.keyUser, auth: 'key', keyPath: sshd.keyPath('id_ed25519_pass') },
    sshd.passphrase,
  );
  await app.open();
  await item(page, 'key').click({ button: 'right' });
  await expect(page.locator('.ctx-item').nth(1)).toHaveText('修改保存的密码');
  await page.locator('.ctx-item', { hasText: '连接' }).click();
  const [tab] = await waitTabs(page, 1);
  await expect.poll(() => tabStatus(app, tab.id as string), { timeout: 30_000 }).toBe('connected');
  expect((app.commands('session_open').at(-1)!.args.req as any).auth).toEqual({
    kind: 'key', keyPath: sshd.keyPath('id_ed25519_pass'), passphrase: sshd.passphrase,
  });
});

test('profiles missing something open the dialog: a blank user is not recent, a key without file is', async ({ app, page, host, sshd }) => {
  const file = join(host.dir, 'nouser.xsh');
  writeFileSync(file, `[CONNECTION]\nName=nouser\nHost=${sshd.host}\nPort=${sshd.port}\n`);
  await host.ok('sessions_import', { path: file, mode: 'skip' });
  const key = await saveProfile(host, { name: 'nokey', host: sshd.host, port: sshd.port, user: sshd.keyUser, auth: 'key', keyPath: null });
  await app.open();
  const d = page.locator('form.modal');
  await item(page, 'nouser').click();
  await expect(d.locator('.modal-title')).toHaveText('编辑会话');
  await expect(d.locator('#f-user')).toHaveValue('');
  await d.locator('#f-pass').press('Enter');
  await expect(d.locator('.cd-error')).toHaveText('请填写登录用户名');
  await page.keyboard.press('Escape');
  expect(await page.evaluate(() => localStorage.getItem('vornet.recent.v1'))).toBeNull();

  await item(page, 'nokey').click();
  await expect(d.locator('#f-key')).toHaveValue('');
  await expect(d.locator('#f-host')).toBeFocused();
  expect(await page.evaluate(() => localStorage.getItem('vornet.recent.v1'))).toBe(JSON.stringify([key.id]));
  expect(await pageTabs(page)).toEqual([]);
});

test('a key path under "~/" is read from the home folder', async ({ app, page, host, sshd }) => {
  const home = join(host.dir, 'home', '.ssh');
  mkdirSync(home, { recursive: true });
  copyFileSync(sshd.keyPath('id_ed25519'), join(home, 'id_ed25519'));
  await app.open();
  await page.keyboard.press('Control+KeyT');
  const d = page.locator('form.modal');
  await d.locator('#f-host').fill(sshd.host);
  await d.locator('#f-port').fill(String(sshd.port));
  await d.locator('#f-user').fill(sshd.keyUser);
  await d.getByRole('radio', { name: '公钥' }).click();
  await d.locator('#f-key').fill('~/.ssh/id_ed25519');
  await d.locator('#f-key').press('Enter');
  const [tab] = await waitTabs(page, 1);
  await expect.poll(() => tabStatus(app, tab.id as string), { timeout: 30_000 }).toBe('connected');
});

test('resetting the host fingerprint forgets the stored key', async ({ app, page, host, sshd }) => {
  await saveProfile(host, { name: 'fp', host: sshd.host, port: sshd.port, user: sshd.pwUser }, sshd.password);
  await app.open();
  await item(page, 'fp').click();
  const [tab] = await waitTabs(page, 1);
  await expect.poll(() => tabStatus(app, tab.id as string), { timeout: 30_000 }).toBe('connected');
  const file = join(host.dir, 'appdata', 'Pelko', 'known_hosts.json');
  const key = `${sshd.host}:${sshd.port}`;
  expect(JSON.parse(readFileSync(file, 'utf8'))[key]).toBe(sshd.fingerprint);
  await item(page, 'fp').click({ button: 'right' });
  await page.locator('.ctx-item', { hasText: '重置主机指纹' }).click();
  await expect.poll(() => existsSync(file) && JSON.parse(readFileSync(file, 'utf8'))[key]).toBeFalsy();
});
