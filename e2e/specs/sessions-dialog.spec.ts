import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test, expect, type App } from '../support/harness';
import type { CmdHost } from '../support/cmdhost';
import { HOSTILE, credential, listProfiles, saveProfile, shellField } from '../fixtures/sessions';
import { pauseToAnswer } from './answer-pause';

// Every address below refuses at once (nothing listens on these loopback ports), so the
// tabs the dialog opens fail quickly and never touch the network.
const LOOP = '127.0.0.1';

const dialog = (page: Page) => page.locator('form.modal');
const openReq = (app: App) => app.commands('session_open').at(-1)?.args.req as Record<string, any> | undefined;

const item = (page: Page, name: string) =>
  page.locator('.sess').filter({ has: page.locator('.sess-name').getByText(name, { exact: true }) });

async function editProfile(page: Page, name: string) {
  await item(page, name).click({ button: 'right' });
  await page.locator('.ctx-item', { hasText: '编辑会话' }).click();
  await expect(dialog(page).locator('.modal-title')).toHaveText('编辑会话');
}

async function remember(page: Page, on: boolean) {
  await dialog(page).locator('.cd-check').nth(1).locator('input').setChecked(on);
}

// What saving does to the stored secret, one row per case; each row's outcome is read back
// with credential_get.
const rows: Array<{
  name: string;
  auth: 'password' | 'key';
  storedBefore: string | null;
  switchTo?: 'key';
  typed: string;
  remember: boolean;
  after: string | null;
  sent: Record<string, unknown> | null;
}> = [
  { name: 'password typed, remember on', auth: 'password', storedBefore: 'old', typed: ' new pw ', remember: true, after: ' new pw ', sent: { kind: 'password', password: ' new pw ' } },
  { name: 'password typed, remember off', auth: 'password', storedBefore: 'old', typed: 'once', remember: false, after: null, sent: { kind: 'password', password: 'once' } },
  { name: 'no password typed, remember on', auth: 'password', storedBefore: 'old', typed: '', remember: true, after: 'old', sent: { kind: 'password', password: 'old' } },
  { name: 'no password typed, remember off', auth: 'password', storedBefore: 'old', typed: '', remember: false, after: null, sent: null },
  { name: 'switched to key: the password goes', auth: 'password', storedBefore: 'old', switchTo: 'key', typed: '', remember: true, after: null, sent: { kind: 'key', keyPath: '/k/id', passphrase: null } },
  { name: 'key with a typed passphrase, remember on', auth: 'key', storedBefore: null, typed: 'phrase', remember: true, after: 'phrase', sent: { kind: 'key', keyPath: '/k/id', passphrase: 'phrase' } },
  { name: 'key, stored passphrase kept and used', auth: 'key', storedBefore: 'kept phrase', typed: '', remember: true, after: 'kept phrase', sent: { kind: 'key', keyPath: '/k/id', passphrase: 'kept phrase' } },
];

for (const [i, row] of rows.entries()) {
  test(`saving: ${row.name}`, async ({ app, page, host }) => {
    const p = await saveProfile(
      host,
      { name: 'row', host: LOOP, port: 1 + i, user: 'u', auth: row.auth, keyPath: row.auth === 'key' ? '/k/id' : null },
      row.storedBefore,
    );
    await app.open();
    await editProfile(page, 'row');
    const d = dialog(page);
    if (row.storedBefore !== null) {
      await expect(d.locator('.cd-stored')).toHaveText(
        row.auth === 'key' ? '已保存口令，留空则沿用；输入新口令即覆盖' : '已保存密码，留空则沿用；输入新密码即覆盖',
      );
    }
    if (row.switchTo) {
      await d.getByRole('radio', { name: '公钥' }).click();
      await d.locator('#f-key').fill('/k/id');
      await expect(d.locator('.cd-stored')).toHaveCount(0);
    }
    const auth = row.switchTo ?? row.auth;
    if (row.typed) await d.locator(auth === 'key' ? '#f-phrase' : '#f-pass').fill(row.typed);
    await remember(page, row.remember);
    const opens = app.commands('session_open').length;
    await d.getByRole('button', { name: '连接' }).click();
    if (row.sent === null) {
      await expect(d.locator('.cd-error')).toHaveText('需要密码才能连接，请填写');
      await expect(d.getByRole('button', { name: '连接' })).toBeEnabled();
    } else {
      await expect(d).toHaveCount(0);
      await expect.poll(() => app.commands('session_open').length).toBe(opens + 1);
      expect(openReq(app)?.auth).toEqual(row.sent);
    }
    expect(await credential(host, p.id)).toBe(row.after);
    await expect.poll(async () => (await listProfiles(host))[0].hasSecret).toBe(row.after !== null);
  });
}

test('checks the form one rule at a time', async ({ app, page }) => {
  await app.open();
  await page.keyboard.press('Control+KeyT');
  const d = dialog(page);
  await expect(d.locator('.modal-title')).toHaveText('新建连接');
  await expect(d.locator('.modal-sub')).toHaveText('密码经 AES-256-GCM 加密后保存在本机，仅当前账户可解密');
  await expect(d.locator('#f-host')).toBeFocused();
  const submit = () => d.locator('#f-host').press('Enter');
  const error = d.locator('.cd-error');
  await submit();
  await expect(error).toHaveText('请填写主机地址');
  await d.locator('#f-host').fill(' web.example ');
  await d.locator('#f-user').fill('  ');
  await submit();
  await expect(error).toHaveText('请填写登录用户名');
  await d.locator('#f-user').fill('root');
  await d.locator('#f-port').fill('a0b');
  await expect(d.locator('#f-port')).toHaveValue('0');
  await submit();
  await expect(error).toHaveText('端口需在 1–65535 之间');
  await d.locator('#f-port').fill('65536');
  await submit();
  await expect(error).toHaveText('端口需在 1–65535 之间');
  await d.locator('#f-port').fill('');
  await submit();
  await expect(error).toHaveText('端口需在 1–65535 之间');
  await d.locator('#f-port').fill('022');
  await d.getByRole('radio', { name: '公钥' }).click();
  await expect(d.locator('#f-key')).toHaveAttribute('placeholder', '~/.ssh/id_ed25519');
  await submit();
  await expect(error).toHaveText('请选择私钥文件');
  // Browsing fills the key path; switching back keeps what was typed on each side.
  app.answerDialog('/home/u/.ssh/id_rsa');
  await d.getByRole('button', { name: '浏览…' }).click();
  await expect(d.locator('#f-key')).toHaveValue('/home/u/.ssh/id_rsa');
  const browse = await app.waitForCall('plugin:dialog|open');
  expect(browse.args.options).toEqual({ multiple: false, directory: false, title: '选择 SSH 私钥' });
  await d.getByRole('radio', { name: '密码' }).click();
  await submit();
  await expect(error).toHaveText('请填写登录密码');
  await d.getByRole('radio', { name: '公钥' }).click();
  await expect(d.locator('#f-key')).toHaveValue('/home/u/.ssh/id_rsa');
  await expect(d.locator('#f-name')).toHaveAttribute('placeholder', ' web.example ');
  expect(app.names().filter((n) => n === 'profile_save')).toEqual([]);
});

test('save off: nothing is stored, the list is not reloaded, the tab has no profile', async ({ app, page, host }) => {
  await app.open();
  await page.getByRole('button', { name: /新建连接/ }).click();
  const d = dialog(page);
  await d.locator('#f-host').fill(LOOP);
  await d.locator('#f-port').fill('9');
  await d.locator('#f-pass').fill('pw');
  await d.locator('.cd-check').first().locator('input').uncheck();
  await expect(d.locator('.cd-check').nth(1).locator('input')).toBeDisabled();
  const lists = app.names().filter((n) => n === 'profiles_list').length;
  await d.locator('#f-pass').press('Enter');
  await expect(d).toHaveCount(0);
  await expect.poll(async () => (await shellField<any[]>(page, 'tabs')).length).toBe(1);
  const [tab] = await shellField<any[]>(page, 'tabs');
  expect(tab.profileId).toBeUndefined();
  expect(tab.title).toBe(LOOP);
  expect(await listProfiles(host)).toEqual([]);
  expect(app.names()).not.toContain('profile_save');
  expect(app.names().filter((n) => n === 'profiles_list').length).toBe(lists);
});

test('a repeated address asks first: cancel, keep both, or merge into the saved one', async ({ app, page, host }) => {
  const saved = await saveProfile(host, { name: HOSTILE, group: '运维', host: 'web.example', port: 2222, user: 'ops' }, 'saved-pw');
  await app.open();
  const d = dialog(page);
  const ask = page.locator('.modal.is-ask');
  // Each value is read back before the form is sent: which saved connection the question
  // offers depends on every one of them.
  const fill = async (hostText: string, port: string, name: string) => {
    await page.keyboard.press('Control+KeyT');
    const values: Array<[string, string]> = [['#f-host', hostText], ['#f-port', port], ['#f-user', 'root'], ['#f-name', name], ['#f-pass', 'pw']];
    for (const [field, value] of values) await d.locator(field).fill(value);
    for (const [field, value] of values) await expect(d.locator(field)).toHaveValue(value);
  };

  // Another port is another address.
  await fill('web.example', '22', 'other');
  await d.locator('#f-pass').press('Enter');
  await expect(d).toHaveCount(0);
  await expect.poll(async () => (await listProfiles(host)).length).toBe(2);

  await fill('  WEB.Example ', '2222', 'second');
  await d.locator('#f-pass').press('Enter');
  await expect(ask.locator('.modal-title')).toHaveText('这个地址已经有会话了');
  await expect(ask.locator('.modal-sub')).toHaveText('WEB.Example:2222 在列表里已存在，确定要再存一条吗？');
  await expect(ask.locator('.cd-dup-name')).toHaveText(HOSTILE);
  await expect(ask.locator('.cd-dup-addr')).toHaveText('ops@web.example:2222');
  await expect(ask.locator('.cd-dup-group')).toHaveText('运维');
  await expect(ask.getByRole('button', { name: '仍然新建' })).toBeFocused();
  await ask.getByRole('button', { name: '取消' }).click();
  await expect(ask).toHaveCount(0);
  await expect(d.locator('#f-name')).toHaveValue('second');
  expect((await listProfiles(host)).length).toBe(2);

  // Esc with the question open closes the whole dialog.
  await d.locator('#f-pass').press('Enter');
  await expect(ask).toHaveCount(1);
  await pauseToAnswer(page);
  await page.keyboard.press('Escape');
  await expect(page.locator('.modal')).toHaveCount(0);

  await fill('web.example', '2222', 'second');
  await d.locator('#f-pass').press('Enter');
  await ask.getByRole('button', { name: '仍然新建' }).click();
  await expect(d).toHaveCount(0);
  await expect.poll(async () => (await listProfiles(host)).map((p) => p.name)).toEqual([HOSTILE, 'other', 'second']);

  await fill('web.example', '2222', 'merged');
  await d.locator('#f-pass').press('Enter');
  // A reflex Enter does not overwrite the saved connection: 覆盖已有 is one Tab further on.
  await expect(ask.locator('.cd-dup-name')).toHaveText(HOSTILE);
  await expect(ask.getByRole('button', { name: '仍然新建' })).toBeFocused();
  await pauseToAnswer(page);
  await page.keyboard.press('Tab');
  await expect(ask.getByRole('button', { name: '覆盖已有' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(d).toHaveCount(0);
  await expect.poll(async () => (await listProfiles(host)).map((p) => [p.id, p.name, p.user])).toEqual([
    [saved.id, 'merged', 'root'], [expect.any(String), 'other', 'root'], [expect.any(String), 'second', 'root'],
  ]);
  expect(await credential(host, saved.id)).toBe('pw');
  expect(await page.locator('img, b').count()).toBe(0);
});

test('editing A onto the address of B merges A into B', async ({ app, page, host }) => {
  const a = await saveProfile(host, { name: 'A', host: 'a.example', user: 'ua' }, 'a-secret');
  const b = await saveProfile(host, { name: 'B', host: 'b.example', user: 'ub' }, 'b-secret');
  await app.open();
  await editProfile(page, 'A');
  const d = dialog(page);
  await d.locator('#f-host').fill('B.example');
  await d.locator('#f-host').press('Enter');
  await page.locator('.modal.is-ask').getByRole('button', { name: '覆盖已有' }).click();
  await expect(d).toHaveCount(0);
  await expect.poll(async () => (await listProfiles(host)).map((p) => [p.id, p.name, p.host, p.user])).toEqual([
    [b.id, 'A', 'B.example', 'ua'],
  ]);
  // No password typed and remember on: B keeps its own, and the tab connects with it.
  expect(await credential(host, b.id)).toBe('b-secret');
  expect(await credential(host, a.id)).toBeNull();
  await expect.poll(() => openReq(app)?.auth).toEqual({ kind: 'password', password: 'b-secret' });
  expect(openReq(app)?.host).toBe('B.example');
});

// A new profile saved while every secret fails to be protected: the profile is saved all the
// same, and submitting again saves over it instead of asking about a duplicate.
async function saveWithUnprotectableSecret(app: App, page: Page, host: CmdHost) {
  mkdirSync(join(host.dir, 'config', 'Pelko', 'vault.key'), { recursive: true });
  await app.open();

  await page.keyboard.press('Control+KeyT');
  const d = dialog(page);
  await d.locator('#f-host').fill('new.example');
  await d.locator('#f-pass').fill('pw');
  await d.locator('#f-pass').press('Enter');
  await expect(d.locator('.cd-error')).toHaveText(/^加密密码失败：密钥文件 .*vault\.key 无法使用：它不是普通文件，而是文件夹。/);
  await expect(page.locator('.sess', { hasText: 'new.example' })).toHaveCount(1);
  await expect(d.getByRole('button', { name: '连接' })).toBeEnabled();
  // Submitting again saves over the same profile instead of asking about a duplicate.
  await d.locator('#f-pass').press('Enter');
  await expect(d.locator('.cd-error')).toHaveText(/^加密密码失败：密钥文件 .*vault\.key 无法使用：它不是普通文件，而是文件夹。/);
  await expect(page.locator('.modal.is-ask')).toHaveCount(0);
  expect((await listProfiles(host)).filter((p) => p.host === 'new.example')).toHaveLength(1);
  return d;
}

test('a secret that cannot be protected still leaves the profile saved, and saving again saves over it', async ({ app, page, host }) => {
  await saveProfile(host, { name: 'A', host: 'a.example' });
  await saveProfile(host, { name: 'B', host: 'b.example' });
  await saveWithUnprotectableSecret(app, page, host);
});

test('a secret that cannot be protected still leaves the merge done', async ({ app, page, host }) => {
  const a = await saveProfile(host, { name: 'A', host: 'a.example' });
  const b = await saveProfile(host, { name: 'B', host: 'b.example' });
  const d = await saveWithUnprotectableSecret(app, page, host);
  await page.keyboard.press('Escape');
  await expect(d).toHaveCount(0);
  // the list reloads after each failed save: let those reloads answer before editing
  await expect.poll(() => app.calls.filter((c) => c.cmd === 'profiles_list' && !c.answer).length).toBe(0);

  // The merge's deletion runs although the secret failed.
  await editProfile(page, 'A');
  await expect(d.locator('#f-host')).toHaveValue('a.example');
  await d.locator('#f-host').fill('b.example');
  await d.locator('#f-pass').fill('pw');
  await remember(page, true);
  await expect(d.locator('#f-host')).toHaveValue('b.example');
  await d.locator('#f-pass').press('Enter');
  await page.locator('.modal.is-ask').getByRole('button', { name: '覆盖已有' }).click();
  await expect(d.locator('.cd-error')).toHaveText(/^加密密码失败：密钥文件 .*vault\.key 无法使用：它不是普通文件，而是文件夹。/);
  await expect.poll(async () => (await listProfiles(host)).map((p) => p.id).sort()).not.toContain(a.id);
  expect((await listProfiles(host)).find((p) => p.id === b.id)?.name).toBe('A');
  await expect(item(page, 'A')).toHaveCount(1);
});

test('presets: quick-connect focus, an imported profile without user, Ctrl+T replacing an edit', async ({ app, page, host }) => {
  await saveProfile(host, { name: 'saved', host: 'saved.example', port: 2200, user: 'deploy', group: 'g' });
  await app.open();
  const d = dialog(page);
  await page.evaluate(() => (window as any).__shell.getState().openDialog({ host: 'q.example', user: 'me', port: 2222, group: '' }));
  await expect(d.locator('.modal-title')).toHaveText('新建连接');
  await expect(d.locator('#f-pass')).toBeFocused();
  await expect(d.locator('.cd-check').nth(1).locator('input')).toBeChecked();
  await page.keyboard.press('Escape');

  await editProfile(page, 'saved');
  await expect(d.locator('#f-port')).toHaveValue('2200');
  await expect(d.locator('#f-group')).toHaveValue('g');
  await expect(d.locator('.cd-check').nth(1).locator('input')).not.toBeChecked();
  await expect(page.locator('#group-list option')).toHaveCount(1);
  await page.keyboard.press('Control+KeyT');
  await expect(d.locator('.modal-title')).toHaveText('新建连接');
  await expect(d.locator('#f-host')).toHaveValue('');
  await d.locator('#f-host').fill('typed.example');
  await page.keyboard.press('Control+KeyT');
  await expect(d.locator('#f-host')).toHaveValue('typed.example');
  await d.locator('.modal-close').click();
  await expect(d).toHaveCount(0);
});

// The first field has the focus as soon as the form is there, and a field the user goes to
// at once keeps it: nothing moves the focus (and the typing after it) a moment later.
test('the focus is on the first field at once and stays where the user puts it', async ({ app, page, host }) => {
  await saveProfile(host, { name: 'saved', host: 'saved.example', user: 'deploy' });
  await app.open();
  await expect(item(page, 'saved')).toHaveCount(1);
  const seen = await page.evaluate(
    () =>
      new Promise<{ atOnce: string; later: string }>((resolve) => {
        const seen = new MutationObserver(() => {
          const hostField = document.getElementById('f-host');
          if (!hostField) return;
          seen.disconnect();
          const atOnce = document.activeElement?.id ?? '';
          hostField.focus();
          // long after any delayed focus of the dialog's own
          setTimeout(() => resolve({ atOnce, later: document.activeElement?.id ?? '' }), 300);
        });
        seen.observe(document.body, { childList: true, subtree: true });
        const shell = (window as any).__shell.getState();
        shell.openDialog(shell.profiles.find((p: { name: string }) => p.name === 'saved'));
      }),
  );
  expect(seen).toEqual({ atOnce: 'f-pass', later: 'f-host' });
  await page.keyboard.press('Control+KeyA');
  await page.keyboard.type('typed.example');
  await expect(dialog(page).locator('#f-host')).toHaveValue('typed.example');
  await expect(dialog(page).locator('#f-pass')).toHaveValue('');
});

test('a failed save shows the failure as text and keeps the dialog', async ({ app, page, host }) => {
  app.refuse('profile_save', HOSTILE);
  await app.open();
  await page.keyboard.press('Control+KeyT');
  const d = dialog(page);
  await d.locator('#f-host').fill(LOOP);
  await d.locator('#f-pass').fill('pw');
  await d.locator('#f-pass').press('Enter');
  await expect(d.locator('.cd-error')).toHaveText(HOSTILE);
  await expect(d.getByRole('button', { name: '连接' })).toBeEnabled();
  expect(app.names()).not.toContain('session_open');
  expect(app.names()).not.toContain('profile_delete');
  expect(await listProfiles(host)).toEqual([]);
  expect(await page.locator('img, b').count()).toBe(0);
});
