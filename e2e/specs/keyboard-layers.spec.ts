// Who holds the keyboard over a shell tab, with real key presses in the browser: a dialog
// opened by a click takes it (nothing typed reaches the shell behind it), a letter typed
// while the terminal has it behind a dialog lands in the dialog's field, Enter on an open
// session menu closes the menu and connects nothing, and the file pane's typed path counts
// before "上一级". A question that comes up while the user types takes only keys typed after a
// pause: what was being typed reaches neither the question nor another tab's server.
import type { Page } from '@playwright/test';
import { test, expect, type App } from '../support/harness';
import { openTab, tabStatus } from '../support/session';
import { saveProfile } from '../fixtures/sessions';
import { goTo, openPanel, remoteListing, RemoteDir } from './files-support';
import { focusTerm, typeLine, waitScreen, written } from './terminal-helpers';
import { pauseToAnswer } from './answer-pause';

const opened = (app: App) =>
  app.page.evaluate(() => (window as any).__shell.getState().tabs.length as number);

// Keys typed in one quick run ("^W" for Ctrl+W, "\r" for Enter), all handed to the browser at
// once: each is stamped when it was typed and waits in the browser's queue while the page is
// busy (a tab closing), as a person's keys do.
async function typeRun(page: Page, text: string): Promise<void> {
  const cdp = await page.context().newCDPSession(page);
  const sends: Promise<unknown>[] = [];
  // each key carries the time it was typed, 20 ms after the one before, as X input carries the
  // server's time: a busy browser that handles them late does not make a pause of them
  const start = Date.now() / 1000;
  let at = 0;
  for (const ch of text.match(/\^W|./gsu) ?? []) {
    const timestamp = start + 0.02 * at++;
    const k =
      ch === '^W' ? { key: 'w', code: 'KeyW', windowsVirtualKeyCode: 87, modifiers: 2 }
      : ch === '\r' ? { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' }
      : ch === ' ' ? { key: ' ', code: 'Space', windowsVirtualKeyCode: 32, text: ' ' }
      : { key: ch, code: `Key${ch.toUpperCase()}`, windowsVirtualKeyCode: ch.toUpperCase().charCodeAt(0), text: ch };
    const { text: typed, ...up } = k as typeof k & { text?: string };
    sends.push(cdp.send('Input.dispatchKeyEvent', { type: typed ? 'keyDown' : 'rawKeyDown', timestamp, ...k }));
    sends.push(cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', timestamp: timestamp + 0.01, ...up }));
  }
  await Promise.all(sends);
  await cdp.detach();
}

test('a dialog opened by a click takes the keyboard: the half-typed line stays unsent until it is closed', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await typeLine(app, id, 'echo ready');
  await waitScreen(app, id, /^ready$/m);
  const page = app.page;
  const roads: Array<[string, () => Promise<void>]> = [
    ['import/export', () => page.getByTitle('导入 / 导出会话（支持 Xshell 的 .xts）').click()],
    ['update', () => page.evaluate(() => (window as any).__update.setState({ open: true, phase: 'error', error: 'x' }))],
  ];
  for (const [name, open] of roads) {
    await focusTerm(app, id);
    await page.keyboard.type(`echo ${name}-half-typed`);
    await open();
    await expect(page.locator('.modal[role="dialog"]')).toBeVisible();
    await expect.poll(() => page.evaluate(() => !!document.activeElement?.closest('.modal'))).toBe(true);
    await page.keyboard.type(' more');
    await page.keyboard.press('Enter');
    await expect(page.locator('.modal[role="dialog"]')).toBeVisible();
    // a question takes keys typed after a pause only (the update road is not opened by a click)
    await pauseToAnswer(page);
    await page.keyboard.press('Escape');
    await expect(page.locator('.modal-mask')).toHaveCount(0);
    // the keyboard is back in the terminal: the line goes on where it stopped
    await page.keyboard.type(' end');
    await page.keyboard.press('Enter');
    await waitScreen(app, id, new RegExp(`^${name}-half-typed end$`, 'm'));
  }
  expect(written(app, id)).not.toContain('more');
});

test('a letter typed behind the new-connection form, in the terminal or nowhere, lands in its field', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await typeLine(app, id, 'echo ready');
  await waitScreen(app, id, /^ready$/m);
  await app.page.keyboard.press('Control+KeyT');
  const hostField = app.page.locator('#f-host');
  await expect(hostField).toBeFocused();
  const before = written(app, id);
  // the terminal takes the keyboard back behind the form (as a pane that shows late does),
  // then the keyboard is nowhere (the field not focused yet): the keys land in the field
  await app.page.evaluate(() => (document.querySelector('.pane.is-active .xterm-helper-textarea') as HTMLElement).focus());
  await app.page.keyboard.type('127.0.0');
  await app.page.evaluate(() => (document.activeElement as HTMLElement).blur());
  await app.page.keyboard.type('.1');
  await expect(hostField).toHaveValue('127.0.0.1');
  expect(written(app, id)).toBe(before);
});

test('Enter with a saved session\'s menu open closes the menu and connects nothing', async ({ app, host }) => {
  await saveProfile(host, { name: 'db', host: 'db.example', port: 22, user: 'dba' });
  await app.open();
  const page = app.page;
  await page.locator('.sess', { hasText: 'db' }).click({ button: 'right' });
  await expect(page.locator('.ctx-menu')).toBeVisible();
  await page.keyboard.press('Enter');
  await expect(page.locator('.ctx-menu')).toHaveCount(0);
  // a later Esc or Enter does not connect it either; a click does
  await page.keyboard.press('Enter');
  expect(app.names('session_open')).toEqual([]);
  expect(await opened(app)).toBe(0);
});

test('a typed path is handed over before 上一级 acts; 上一级 goes up from it', async ({ app, sshd }) => {
  const dir = new RemoteDir(sshd.pwUser);
  try {
    dir.dir('inner/deeper');
    await app.open();
    const id = await openPanel(app, sshd, 'files');
    await goTo(app, 'remote', dir.path);
    await expect.poll(async () => (await remoteListing(app, id)).path).toBe(dir.path);
    const pane = app.page.locator('.fx-pane.is-remote');
    await pane.locator('.fx-path').click();
    await pane.locator('.fx-path-input').fill(`${dir.path}/inner/deeper`);
    await pane.getByTitle('上一级').click();
    await expect.poll(async () => (await remoteListing(app, id)).path).toBe(`${dir.path}/inner`);
    await expect(pane.locator('.fx-path-input')).toHaveCount(0);
    // Esc in the field gives the keyboard back to the terminal
    await pane.locator('.fx-path').click();
    await app.page.keyboard.press('Escape');
    await expect
      .poll(() => app.page.evaluate(() => !!document.activeElement?.closest('.xterm')))
      .toBe(true);
  } finally {
    dir.drop();
  }
});

test('a background tab\'s passphrase question takes no key; it has the keyboard again when its tab is back', async ({ app, host, sshd }) => {
  await saveProfile(host, { name: 'keyed', host: sshd.host, port: sshd.port, user: sshd.keyUser, auth: 'key', keyPath: sshd.keyPath('id_ed25519_pass') });
  await app.open();
  const page = app.page;
  const a = await openTab(app, sshd);
  await typeLine(app, a, 'echo ready');
  await waitScreen(app, a, /^ready$/m);
  await page.locator('.sess', { hasText: 'keyed' }).click();
  const b = await page.evaluate(() => {
    const tabs = (window as any).__shell.getState().tabs;
    return tabs[tabs.length - 1].id as string;
  });
  const question = page.locator(`.pane[data-tab="${b}"] .modal.is-ask`);
  await expect(question.locator('.modal-title')).toHaveText('输入私钥口令');
  await expect(question.locator('input[type="password"]')).toBeFocused();

  // to the other tab: what is typed right after the switch, Esc included, reaches its shell
  await pauseToAnswer(page);
  await page.keyboard.press('Control+Shift+Tab');
  await expect.poll(() => page.evaluate(() => (window as any).__shell.getState().activeId)).toBe(a);
  await page.keyboard.type('echo after');
  await page.keyboard.press('Escape');
  await page.keyboard.type('-switch');
  await page.keyboard.press('Enter');
  await expect.poll(() => written(app, a)).toContain('echo after\x1b-switch\r');
  await expect(question).toHaveCount(1);
  expect(await tabStatus(app, b)).toBe('error');

  // back: the question is there and has the keyboard
  await page.keyboard.press('Control+Tab');
  await expect(question.locator('input[type="password"]')).toBeFocused();
});

test('the settings pop-over opened by a click leaves every key to the terminal, Esc included', async ({ app, sshd }) => {
  await app.open();
  const page = app.page;
  const id = await openTab(app, sshd);
  await typeLine(app, id, 'echo ready');
  await waitScreen(app, id, /^ready$/m);
  await focusTerm(app, id);
  await page.getByRole('button', { name: '外观与终端设置' }).click();
  await expect(page.locator('.settings-panel')).toBeVisible();
  await page.keyboard.type('echo settings');
  await page.keyboard.press('Escape');
  await page.keyboard.type('-esc');
  await page.keyboard.press('Enter');
  await expect.poll(() => written(app, id)).toContain('echo settings\x1b-esc\r');
  await expect(page.locator('.settings-panel')).toBeVisible();
  // a click outside closes it
  await page.locator('.pane.is-active .term-host').click();
  await expect(page.locator('.settings-panel')).toHaveCount(0);
});

test('Ctrl+W typed among a line: the close question takes none of the keys typed on, and none reaches the other tab', async ({ app, sshd }) => {
  await app.open();
  const page = app.page;
  const a = await openTab(app, sshd, { title: 'a' });
  await typeLine(app, a, 'echo ready-a');
  await waitScreen(app, a, /^ready-a$/m);
  const b = await openTab(app, sshd, { title: 'b' });
  await typeLine(app, b, 'echo ready-b');
  await waitScreen(app, b, /^ready-b$/m);
  const question = page.locator('.modal.is-ask', { hasText: '关闭会话' });

  // typed on at once after Ctrl+W (a readline user deleting a word): the space would press 关闭
  await focusTerm(app, b);
  await typeRun(page, 'echo one two^W three\r');
  await expect(question).toBeVisible();
  await pauseToAnswer(page);
  await page.keyboard.press('Escape');
  await expect(question).toHaveCount(0);
  // the tab is there and its line goes on where it stopped
  await page.keyboard.type(' four');
  await page.keyboard.press('Enter');
  await waitScreen(app, b, /^one two four$/m);
  expect(await opened(app)).toBe(2);

  // answered after a pause, the close hands the keyboard to the other tab: the keys typed on at
  // once are not its; those after a pause are
  await page.keyboard.type('echo five');
  await page.keyboard.press('Control+KeyW');
  await expect(question).toBeVisible();
  await pauseToAnswer(page);
  await typeRun(page, '\r three\r');
  await expect.poll(() => opened(app)).toBe(1);
  await pauseToAnswer(page);
  await page.keyboard.type('echo after');
  await page.keyboard.press('Enter');
  await waitScreen(app, a, /^after$/m);
  expect(written(app, a)).not.toContain('three');
  expect(written(app, b)).not.toContain('three');
});

test('the repeated-address question takes no key typed on after Enter; a key after a pause answers it', async ({ app, host }) => {
  await saveProfile(host, { name: 'web', host: 'web.example', port: 22, user: 'ops' });
  await app.open();
  const page = app.page;
  const form = page.locator('form.modal');
  const question = page.locator('.modal.is-ask', { hasText: '这个地址已经有会话了' });
  await page.keyboard.press('Control+KeyT');
  await expect(form.locator('#f-host')).toBeFocused();
  await page.keyboard.type('web.example');
  await form.locator('#f-user').fill('root');
  await form.locator('#f-pass').fill('pw');
  await expect(form.locator('#f-pass')).toBeFocused();
  // Enter, and typed on at once (in one run, whatever the browser's load): the space would
  // press 仍然新建, the letters go nowhere
  await typeRun(page, '\r more');
  await expect(question).toBeVisible();
  await expect(question.getByRole('button', { name: '仍然新建' })).toBeFocused();
  await pauseToAnswer(page);
  expect(app.names('profile_save')).toEqual([]);
  await expect(form.locator('#f-pass')).toHaveValue('pw');
  await page.keyboard.press('Enter');
  await expect(page.locator('.modal')).toHaveCount(0);
  await app.waitForCall('profile_save');
});
