import { test, expect } from '../support/harness';

test('page start loads the document under the policy and makes its start-up calls', async ({ app, page }) => {
  const blocked: string[] = [];
  page.on('console', (m) => {
    if (/Content Security Policy/i.test(m.text())) blocked.push(m.text());
  });
  await app.open();

  await expect(page).toHaveTitle('Marnet · Pelko');
  expect(await page.locator('html').getAttribute('lang')).toBe('zh-CN');
  await expect(page.locator('html')).toHaveAttribute('data-theme', /^(dark|light)$/);

  for (const cmd of ['settings_get', 'profiles_list', 'app_version', 'plugin:window|is_maximized']) {
    await app.waitForCall(cmd);
  }
  await expect.poll(() => ['session_event', 'tray:new-connection', 'hotkey:error', 'pelko://resize'].filter((e) => app.isListening(e)))
    .toEqual(['session_event', 'tray:new-connection', 'hotkey:error', 'pelko://resize']);
  // the stored setting asks for the silent update check, against the configured address
  const settings = await app.host.ok<{ autoCheckUpdate: boolean }>('settings_get');
  expect(settings.autoCheckUpdate).toBe(true);
  expect((await app.waitForCall('update_check')).args).toEqual({ url: null });
  // a failed silent check shows nothing
  await expect.poll(() => page.evaluate(() => (window as any).__update.getState())).toMatchObject({ open: false, phase: 'idle' });
  // the program version reaches the update store
  const version = await app.host.ok<string>('app_version');
  await expect.poll(() => page.evaluate(() => (window as any).__update.getState().version)).toBe(version);
  // every argument object is an object, never absent
  for (const c of app.calls) expect(typeof c.args).toBe('object');
  // the debug hooks exist
  const hooks = await page.evaluate(() =>
    ['__shell', '__ui', '__history', '__inspect', '__files', '__update', '__api', '__termHandles'].filter((k) => (window as any)[k] == null),
  );
  expect(hooks).toEqual([]);
  expect(blocked).toEqual([]);
});

test('start-up calls go out in their order: the frame\'s widgets first, then the root', async ({ app }) => {
  await app.open();
  await app.waitForCall('settings_get', 2);
  const label = (c: { cmd: string; args: Record<string, unknown> }) =>
    c.cmd === 'plugin:event|listen' ? `listen ${c.args.event}` : c.cmd;
  expect(app.calls.slice(0, 13).map(label)).toEqual([
    // resize handles, then the title bar: maximised state, window resizes, the settings copy,
    // the window's request to confirm a close that would end sessions
    'plugin:window|is_maximized', 'listen pelko://resize',
    'plugin:window|is_maximized', 'listen pelko://resize', 'settings_get', 'listen pelko://close-requested',
    // the root
    'listen tray:new-connection', 'listen hotkey:error', 'listen store:write-failed', 'listen session_event',
    'profiles_list', 'app_version', 'settings_get',
  ]);
  // the silent check starts only once the root's settings have answered
  await app.waitForCall('update_check');
  expect(app.names().indexOf('update_check')).toBeGreaterThan(12);
});

test('an inline script in the document would not run under the policy', async ({ app, page }) => {
  await app.open();
  const ran = await page.evaluate(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.body.appendChild(s);
    await new Promise((r) => setTimeout(r, 50));
    return (window as any).__inlineRan === true;
  });
  expect(ran).toBe(false);
  // nor may the page reach another address: the policy stops it before any request is made
  const fetched = await page.evaluate(() =>
    fetch('https://example.com/x').then(() => 'fetched', (e) => `refused: ${e.name}`),
  );
  expect(fetched).toBe('refused: TypeError');
  expect(app.external).toEqual([]);
});

test('a framework command outside the permission list is refused with its name', async ({ app, page }) => {
  await app.open();
  const text = await page.evaluate(() =>
    (window as any).__pelkoInvoke('plugin:window|set_size', { label: 'main' }).then((a: any) => a.err),
  );
  expect(text).toBe('Command plugin:window|set_size not allowed by ACL');
});

test('the page still starts when the back end fails its start-up reads', async ({ app, page }) => {
  for (const cmd of ['settings_get', 'profiles_list', 'app_version', 'plugin:window|is_maximized', 'plugin:event|listen']) {
    app.refuse(cmd, `${cmd} failed`);
  }
  const diagnostics: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') diagnostics.push(m.text());
  });
  await app.open();
  await expect.poll(() => diagnostics).toContain('[bus] 订阅 session_event 失败 plugin:event|listen failed');
  await expect(page.locator('.brand-badge')).toHaveText('Pelko');
  await page.locator('.tb-btn').click();
  await expect(page.locator('.hotkey-btn').first()).toHaveText('未设置');
  await expect(page.locator('.switch[aria-label="启动时自动检查"]')).toHaveClass(/is-on/);
  await expect(page.locator('.sp-row', { hasText: '版本' }).locator('.sp-hint')).toHaveText('Marnet —');
  await expect.poll(() => page.evaluate(() => (window as any).__shell.getState().loaded)).toBe(true);
  expect(app.names().filter((c) => c === 'update_check')).toEqual([]);
  await expect(page.locator('.winbtn').nth(1)).toHaveAttribute('title', '最大化');
});
