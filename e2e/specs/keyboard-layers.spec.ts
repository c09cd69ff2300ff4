// Who holds the keyboard over a shell tab, with real key presses in the browser: a dialog
// opened by a click takes it (nothing typed reaches the shell behind it), a letter typed
// while the terminal has it behind a dialog lands in the dialog's field, Enter on an open
// session menu closes the menu and connects nothing, and the file pane's typed path counts
// before "上一级".
import { test, expect, type App } from '../support/harness';
import { openTab, tabStatus } from '../support/session';
import { saveProfile } from '../fixtures/sessions';
import { goTo, openPanel, remoteListing, RemoteDir } from './files-support';
import { focusTerm, typeLine, waitScreen, written } from './terminal-helpers';

const opened = (app: App) =>
  app.page.evaluate(() => (window as any).__shell.getState().tabs.length as number);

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
