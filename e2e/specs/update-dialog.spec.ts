// The update dialog against the real back end and a local HTTPS update source.
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { test as base, expect, type App } from '../support/harness';
import { UpdateServer, fakeOpener, filler, MIN_INSTALLER, type Route } from '../support/updateServer';
import { openTab } from '../support/session';
import { pauseToAnswer } from './answer-pause';
import { focusTerm, typeLine, waitScreen, written } from './terminal-helpers';

interface Opener {
  dir: string;
  bin: string;
  opened(): string[];
}

const test = base.extend<{ server: UpdateServer; opener: Opener }>({
  server: async ({}, use) => {
    const server = new UpdateServer();
    await server.start();
    await use(server);
    server.stop();
  },
  opener: async ({}, use) => {
    const dir = mkdtempSync(join(tmpdir(), 'pelko-e2e-opener-'));
    await use({ dir, ...fakeOpener(dir) });
    rmSync(dir, { recursive: true, force: true });
  },
  // The back end checks this test's update source; the start-up check stays off unless a
  // test turns it on.
  host: async ({ server, opener }, use) => {
    const host = server.backEnd({ PATH: `${opener.bin}:${process.env.PATH ?? '/usr/bin:/bin'}` });
    await host.ok('settings_patch', { patch: { updateUrl: server.url('/latest.json'), autoCheckUpdate: false } });
    await use(host);
    await host.close();
  },
});

interface Manifest {
  version: string;
  notes?: string;
  pub_date?: string;
  url?: string;
  size?: number;
  sha256?: string;
}

function manifest(server: UpdateServer, m: Manifest, route: Route = {}): void {
  const { version, notes = '', pub_date = '', url = 'https://127.0.0.1:9/dl/setup.exe', size = 0, sha256 = '' } = m;
  const body = JSON.stringify({ version, notes, pub_date, platforms: { 'windows-x86_64': { url, size, sha256 } } });
  server.route('/latest.json', { ...route, body });
}

const dialog = (page: Page) => page.locator('.modal.is-update');
const title = (page: Page) => dialog(page).locator('.modal-title');
const sub = (page: Page) => dialog(page).locator('.modal-sub');
const button = (page: Page, name: string) => dialog(page).locator('.modal-foot').getByRole('button', { name, exact: true });

async function checkFromPanel(page: Page): Promise<void> {
  await page.getByRole('button', { name: '外观与终端设置' }).click();
  await page.locator('.settings-panel').getByRole('button', { name: '检查更新' }).click();
  await expect(page.locator('.settings-panel')).toHaveCount(0);
}

// Every phase the page's update store passes through, recorded from its first moment.
async function recordPhases(page: Page): Promise<void> {
  await page.addInitScript(() => {
    type Store = { getState(): { phase: string }; subscribe(f: (s: { phase: string }) => void): void };
    const phases: string[] = [];
    let store: Store | undefined;
    Object.defineProperty(window, '__phases', { value: phases });
    Object.defineProperty(window, '__update', {
      configurable: true,
      get: () => store,
      set: (s: Store) => {
        store = s;
        phases.push(s.getState().phase);
        s.subscribe((state) => {
          if (phases.at(-1) !== state.phase) phases.push(state.phase);
        });
      },
    });
  });
}
const phases = (page: Page) => page.evaluate(() => (window as unknown as { __phases: string[] }).__phases);

test('start-up check: silent when there is nothing newer or it fails, straight to "available" when there is', async ({ app, page, server }) => {
  await app.host.ok('settings_patch', { patch: { autoCheckUpdate: true } });
  await recordPhases(page);

  manifest(server, { version: '0.7.3' });
  await app.open();
  await app.waitForCall('update_check');
  expect(app.commands('update_check')[0].args).toEqual({ url: null });
  server.route('/latest.json', { status: 500, body: 'no' });
  await page.reload();
  await app.waitForCall('update_check', 2);
  expect('err' in app.commands('update_check')[1].answer!).toBe(true);
  await page.waitForTimeout(300);
  await expect(dialog(page)).toHaveCount(0);
  expect(await phases(page)).toEqual(['idle']);

  manifest(server, { version: '0.8.0', pub_date: '2025-03-07T09:05:00', notes: '  修复若干问题\n  ' });
  await page.reload();
  await expect(title(page)).toHaveText('发现新版本 0.8.0');
  await expect(sub(page)).toHaveText('发布于 2025-03-07 09:05');
  expect(await phases(page)).toEqual(['idle', 'available']);
});

test('the start-up check\'s dialog leaves the keyboard to the terminal until it is clicked; Esc after a pause closes it', async ({ app, page, server, sshd }) => {
  manifest(server, { version: '0.8.0' });
  await app.open();
  const id = await openTab(app, sshd);
  await typeLine(app, id, 'echo ready');
  await waitScreen(app, id, /^ready$/m);
  await focusTerm(app, id);
  await page.keyboard.type('echo half');
  // what the page start runs with the setting on
  await page.evaluate(() => (window as any).__update.getState().checkSilently());
  await expect(title(page)).toHaveText('发现新版本 0.8.0');
  await page.keyboard.type('-typed on');
  await page.keyboard.press('Enter');
  await waitScreen(app, id, /^half-typed on$/m);
  await expect(dialog(page)).toBeVisible();

  await pauseToAnswer(page);
  await page.keyboard.press('Escape');
  await expect(dialog(page)).toHaveCount(0);
  expect(written(app, id)).not.toContain('\x1b');

  // clicked, it has the keyboard: what is typed then stays out of the shell
  await page.evaluate(() => (window as any).__update.getState().checkSilently());
  await expect(title(page)).toHaveText('发现新版本 0.8.0');
  await dialog(page).locator('.modal-body').click();
  await page.keyboard.type('echo clicked');
  await expect(dialog(page)).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(dialog(page)).toHaveCount(0);
  await page.keyboard.type('echo back');
  await page.keyboard.press('Enter');
  await waitScreen(app, id, /^back$/m);
  expect(written(app, id)).not.toContain('clicked');
});

test('a visible check that finds nothing newer; closing drops the status, so the next check names no source', async ({ app, page, server }) => {
  await recordPhases(page);
  manifest(server, { version: '0.7.3' }, { delay_ms: 3000 });
  await app.open();
  await expect.poll(() => page.evaluate(() => (window as any).__update.getState().version)).toBe('0.7.3');
  await checkFromPanel(page);

  await expect(title(page)).toHaveText('检查更新');
  await expect(sub(page)).toHaveText('当前版本 0.7.3');
  await expect(dialog(page).locator('.upd-wait')).toHaveText('正在连接更新源…');
  await expect(dialog(page).locator('.upd-spin')).toBeVisible();
  await expect(button(page, '关闭')).toBeVisible();
  await expect(dialog(page).locator('.btn-primary')).toHaveCount(0);

  await expect(title(page)).toHaveText('已是最新版本');
  await expect(sub(page)).toHaveText('更新源上没有比当前更新的版本');
  await expect(dialog(page).locator('.upd-same')).toHaveText('当前版本 0.7.3 已是最新。');
  const host = `127.0.0.1:${server.port}`;
  await expect(dialog(page).locator('.modal-foot .hint')).toHaveText(host);

  // The settings button reads "检查中…" while a check runs; the dialog keeps the last status.
  manifest(server, { version: '0.7.3' }, { delay_ms: 4000 });
  await button(page, '知道了').click();
  await expect(dialog(page)).toHaveCount(0);
  await checkFromPanel(page);
  await expect(title(page)).toHaveText('检查更新');
  // Closing dropped the earlier status, so no source is named.
  await expect(dialog(page).locator('.modal-foot .hint')).toHaveText('');
  expect(await phases(page)).toEqual(['idle', 'checking', 'latest', 'idle', 'checking']);
});

test('"available" shows the versions, size and notes; Esc, × and the mask close it when idle', async ({ app, page, server }) => {
  manifest(server, { version: '0.8.0', url: server.url('/dl/Pelko_0.8.0_x64-setup.exe'), size: 3 * 1024 * 1024, notes: '\n  • 新增更新对话框\n  • 修复 <b>粗体</b> 文本\n\n' });
  await app.open();
  const open = async () => {
    await checkFromPanel(page);
    await expect(title(page)).toHaveText('发现新版本 0.8.0');
  };
  await open();
  await expect(sub(page)).toHaveText('当前版本 0.7.3');
  await expect(dialog(page).locator('.upd-tag')).toHaveText(['0.7.3', '0.8.0']);
  await expect(dialog(page).locator('.upd-tag.is-new')).toHaveText('0.8.0');
  await expect(dialog(page).locator('.upd-size')).toHaveText('3.00 MB');
  // Notes are trimmed and shown as text, never as markup.
  expect(await dialog(page).locator('.upd-notes').textContent()).toBe('• 新增更新对话框\n  • 修复 <b>粗体</b> 文本');
  await expect(dialog(page).locator('.upd-notes b')).toHaveCount(0);
  await expect(button(page, '稍后')).toBeVisible();
  await expect(button(page, '下载并安装')).toBeVisible();

  await page.keyboard.press('Escape');
  await expect(dialog(page)).toHaveCount(0);
  await open();
  await dialog(page).locator('.modal-x').click();
  await expect(dialog(page)).toHaveCount(0);
  await open();
  await page.mouse.click(20, 400);
  await expect(dialog(page)).toHaveCount(0);
  await open();
  await dialog(page).locator('.modal-body').click();
  await button(page, '稍后').click();
  await expect(dialog(page)).toHaveCount(0);
  expect(await page.evaluate(() => (window as any).__update.getState().info)).toBeNull();

  // Blank notes and no size: neither block is shown.
  manifest(server, { version: '0.8.1', notes: ' \n\t ' });
  await checkFromPanel(page);
  await expect(title(page)).toHaveText('发现新版本 0.8.1');
  await expect(dialog(page).locator('.upd-notes')).toHaveCount(0);
  await expect(dialog(page).locator('.upd-size')).toHaveCount(0);
});

test('a failed check shows the back end\'s text with its line breaks and retries', async ({ app, page, server }) => {
  server.route('/latest.json', { body: '{"version": 7}' });
  await app.open();
  await checkFromPanel(page);
  await expect(title(page)).toHaveText('检查更新失败');
  await expect(sub(page)).toHaveText('可以稍后重试，或者手动下载安装包');
  await expect(dialog(page).locator('.modal-mark')).toHaveClass(/is-danger/);
  const failure = app.commands('update_check').at(-1)!.answer as { err: string };
  expect(failure.err.length).toBeGreaterThan(0);
  await expect(dialog(page).locator('.modal-error')).toHaveText(failure.err);
  await expect(dialog(page).locator('.modal-foot .hint')).toHaveText('');
  // No status is held, so there is no address to offer.
  await expect(dialog(page).locator('.upd-link')).toHaveCount(0);

  server.route('/latest.json', { status: 404, body: 'gone' });
  await button(page, '重试').click();
  await app.waitForCall('update_check', 2);
  const second = (app.commands('update_check').at(-1)!.answer as { err: string }).err;
  await expect(dialog(page).locator('.modal-error')).toHaveText(second);
  const shown = await dialog(page).locator('.modal-error').evaluate((el) => getComputedStyle(el).whiteSpace);
  expect(['pre-wrap', 'pre-line']).toContain(shown);

  manifest(server, { version: '0.9.0' });
  await button(page, '重试').click();
  await expect(title(page)).toHaveText('发现新版本 0.9.0');
});

test('a download without a length shows 0 % and the received size, then fails its checksum and offers the browser', async ({ app, page, server, opener }) => {
  const body = filler(MIN_INSTALLER + 4096, 3);
  server.file('/dl/Pelko%20Setup.exe', body, {
    content_length: false, chunk: 16384, interval_ms: 40, stall_after: 262144, stall_ms: 6000,
  });
  const url = server.url('/dl/Pelko%20Setup.exe?sig=abc');
  const wrong = 'AB'.repeat(32);
  manifest(server, { version: '0.8.0', url, size: 0, sha256: ` ${wrong} ` });
  await app.open();
  await checkFromPanel(page);
  await button(page, '下载并安装').click();

  await expect(title(page)).toHaveText('正在下载更新');
  await expect(sub(page)).toHaveText('下载完成后会自动安装并重启');
  const meta = dialog(page).locator('.upd-prog-meta span');
  await expect(meta.nth(1)).not.toHaveText('0 B');
  await expect(meta.nth(0)).toHaveText('0%');
  await expect(meta.nth(1)).toHaveText(/^\d+\.\d KB$/);
  await expect(dialog(page).locator('.upd-bar-fill')).toHaveAttribute('style', /width: 0%/);

  await expect(title(page)).toHaveText('检查更新失败', { timeout: 20_000 });
  const call = app.commands('update_download')[0];
  expect(call.args).toEqual({ url, fileName: 'Pelko Setup.exe', sha256: ` ${wrong} ` });
  const text = (call.answer as { err: string }).err;
  expect(text).toMatch(/^校验失败，文件已删除。\n期望 (AB){32}\n实际 [0-9a-f]{64}$/);
  await expect(dialog(page).locator('.modal-error')).toHaveText(text);
  expect(app.names('update_install')).toEqual([]);

  await dialog(page).locator('.upd-link').click();
  await app.waitForCall('open_external');
  expect(app.commands('open_external')[0].args).toEqual({ url });
  await expect.poll(() => opener.opened()).toEqual([url]);
  expect(app.isListening('update:progress')).toBe(false);

  // A new check keeps the status it had while it waits: the foot still names the source.
  manifest(server, { version: '0.8.0', url }, { delay_ms: 3000 });
  await button(page, '重试').click();
  await expect(title(page)).toHaveText('检查更新');
  await expect(dialog(page).locator('.modal-foot .hint')).toHaveText(`127.0.0.1:${server.port}`);
  await expect(title(page)).toHaveText('发现新版本 0.8.0');
});

test('while the installer downloads nothing closes the dialog; a launch this system refuses ends in "error"', async ({ app, page, server }) => {
  const body = filler(MIN_INSTALLER + 75000, 5);
  const sha = server.file('/dl/setup.exe', body, { chunk: 32768, interval_ms: 50, stall_after: 327680, stall_ms: 8000 });
  manifest(server, { version: '0.8.0', url: server.url('/dl/setup.exe'), size: body.length, sha256: sha });
  await app.open();
  await checkFromPanel(page);
  await button(page, '下载并安装').click();

  // Mid-download: the figures follow the back end's progress events.
  const meta = dialog(page).locator('.upd-prog-meta span');
  await expect(meta.nth(0)).not.toHaveText('0%');
  const shown = await dialog(page).evaluate((d) => ({
    pct: d.querySelector('.upd-prog-meta span')!.textContent!,
    bytes: d.querySelectorAll('.upd-prog-meta span')[1].textContent!,
    width: (d.querySelector('.upd-bar-fill') as HTMLElement).style.width,
  }));
  const pct = Number(shown.pct.replace('%', ''));
  expect(pct).toBeGreaterThan(0);
  expect(pct).toBeLessThan(100);
  expect(shown.width).toBe(`${pct}%`);
  expect(shown.bytes).toMatch(/^\d+\.\d KB \/ 585\.2 KB$/);
  expect(app.isListening('update:progress')).toBe(true);

  // Busy: no × and no buttons; Esc and a click on the mask do nothing.
  await expect(dialog(page).locator('.modal-x')).toHaveCount(0);
  await expect(dialog(page).locator('.modal-foot button')).toHaveCount(0);
  await page.keyboard.press('Escape');
  await page.mouse.click(20, 400);
  await page.evaluate(() => (window as any).__update.getState().close());
  await expect(title(page)).toHaveText('正在下载更新');
  expect(app.names('update_install')).toEqual([]);

  // The file is saved and verified; starting it fails on this system.
  await expect(title(page)).toHaveText('检查更新失败', { timeout: 20_000 });
  const saved = (app.commands('update_download')[0].answer as { ok: string }).ok;
  expect(readFileSync(saved).equals(body)).toBe(true);
  expect(app.commands('update_install')[0].args).toEqual({ path: saved });
  const text = (app.commands('update_install')[0].answer as { err: string }).err;
  expect(text).toMatch(/^无法启动安装程序：Exec format error/);
  await expect(dialog(page).locator('.modal-error')).toHaveText(text);
  await expect(dialog(page).locator('.upd-link')).toHaveText('改用浏览器下载安装包');
  expect(app.isListening('update:progress')).toBe(false);
  await page.waitForTimeout(800);
  expect(app.names('app_quit')).toEqual([]);
  await button(page, '关闭').click();
  await expect(dialog(page)).toHaveCount(0);
});

test('a verified installer is started with its arguments and the program ends after it', async ({ app, page, server, opener }) => {
  const ran = join(opener.dir, 'installer-ran.txt');
  const script = Buffer.from(`#!/bin/sh\nprintf '%s|' "$#" "$@" > '${ran}.tmp'\nmv '${ran}.tmp' '${ran}'\nexit 0\n`);
  const body = Buffer.concat([script, Buffer.from('#'.repeat(MIN_INSTALLER))]);
  // The address ends in "/": the installer is saved under the default name.
  const sha = server.file('/dl/', body);
  manifest(server, { version: '0.8.0', url: server.url('/dl/'), size: body.length, sha256: sha });
  await app.open();
  await checkFromPanel(page);
  await button(page, '下载并安装').click();
  await app.waitForCall('update_install');
  expect(app.commands('update_download')[0].args.fileName).toBe('Pelko_0.8.0_x64-setup.exe');
  await expect(title(page)).toHaveText('正在安装');
  await expect(dialog(page).locator('.upd-installing')).toHaveText('正在安装，应用会自动重启…');
  await expect(dialog(page).locator('.modal-x')).toHaveCount(0);
  await page.keyboard.press('Escape');
  await expect.poll(() => existsSync(ran)).toBe(true);
  expect(readFileSync(ran, 'utf8')).toBe('3|/UPDATE|/S|/R|');
  await app.waitForCall('app_quit');
  await expect.poll(() => app.host.running).toBe(false);
  await expect(title(page)).toHaveText('正在安装');
});
