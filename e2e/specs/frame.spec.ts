import { test, expect } from '../support/harness';

test('window buttons call the window operations of "main"', async ({ app, page }) => {
  await app.open();
  await page.getByRole('button', { name: '最小化' }).click();
  await page.getByRole('button', { name: '关闭' }).click();
  await expect.poll(() => app.names('plugin:window|')).toEqual(
    expect.arrayContaining(['plugin:window|minimize', 'plugin:window|close']),
  );
  for (const c of app.commands('plugin:window|')) expect(c.args.label).toBe('main');
  // closing leaves the page as it was: nothing but the window operation is sent
  expect(app.names().filter((c) => !c.startsWith('plugin:') && !['settings_get', 'profiles_list', 'app_version', 'update_check'].includes(c))).toEqual([]);
});

test('maximise flips the button to restore and removes the resize strips, and back', async ({ app, page }) => {
  await app.open();
  await expect(page.locator('.rz')).toHaveCount(8);
  await page.getByRole('button', { name: '最大化' }).click();
  await expect(page.getByRole('button', { name: '还原' })).toBeVisible();
  await expect(page.locator('.rz')).toHaveCount(0);
  expect(app.names()).toContain('plugin:window|toggle_maximize');

  // double press on a drag region toggles maximise through the framework's own command
  await page.locator('.tb-drag').dblclick();
  await expect(page.getByRole('button', { name: '最大化' })).toBeVisible();
  await expect(page.locator('.rz')).toHaveCount(8);
  expect(app.names()).toContain('plugin:window|internal_toggle_maximize');
});

test('pressing a drag region and moving moves the window; buttons inside the title bar do not', async ({ app, page }) => {
  await app.open();
  for (const sel of ['.tb-drag', '.brand-name', '.brand-mark']) {
    const before = app.names().filter((c) => c === 'plugin:window|start_dragging').length;
    const box = (await page.locator(sel).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 20, box.y + box.height / 2 + 5, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => app.names().filter((c) => c === 'plugin:window|start_dragging').length).toBe(before + 1);
  }
  // a plain click moves nothing: the window manager would take the next press with it
  const moved = app.names().filter((c) => c === 'plugin:window|start_dragging').length;
  await page.locator('.tb-drag').click();
  await page.locator('.tb-drag').dblclick();
  expect(app.names().filter((c) => c === 'plugin:window|start_dragging').length).toBe(moved);
  const dragging = app.names().filter((c) => c === 'plugin:window|start_dragging').length;
  await page.getByRole('button', { name: '外观与终端设置' }).click();
  await page.locator('.tb-drag').click({ button: 'right' });
  expect(app.names().filter((c) => c === 'plugin:window|start_dragging').length).toBe(dragging);
});

const STRIPS: Array<[string, string]> = [
  ['rz-n', 'North'], ['rz-s', 'South'], ['rz-w', 'West'], ['rz-e', 'East'],
  ['rz-nw', 'NorthWest'], ['rz-ne', 'NorthEast'], ['rz-sw', 'SouthWest'], ['rz-se', 'SouthEast'],
];

test('each resize strip starts a resize drag in its direction, primary button only', async ({ app, page }) => {
  await app.open();
  for (const [cls, dir] of STRIPS) {
    const strip = page.locator(`.${cls}`);
    const box = (await strip.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    await page.mouse.down();
    await page.mouse.up();
  }
  await expect.poll(() => app.commands('plugin:window|start_resize_dragging').map((c) => c.args.value))
    .toEqual(STRIPS.map(([, dir]) => dir));
});

test('the badge counts tabs and returns to the product name', async ({ app, page }) => {
  await app.open();
  const badge = page.locator('.brand-badge');
  await expect(badge).toHaveText('Pelko');
  await page.evaluate(() => {
    const tab = (id: string) => ({ id, title: id, host: 'h', port: 22, user: 'u', status: 'closed', cols: 120, rows: 32 });
    (window as any).__shell.setState({ tabs: [tab('a')], activeId: 'a' });
  });
  await expect(badge).toHaveText('1 个会话');
  await page.evaluate(() => (window as any).__shell.getState().closeTab('a'));
  await expect(badge).toHaveText('Pelko');
});

test('dropped files reach a page listener with their paths and positions', async ({ app, page }) => {
  await app.open();
  await page.evaluate(() => {
    (window as any).__drops = [];
    const names = ['pelko://drag-enter', 'pelko://drag-over', 'pelko://drag-drop'];
    for (const n of names) {
      (window as any).__pelkoInvoke('plugin:event|listen', { event: n, handler: 0 });
    }
    const prev = (window as any).__pelkoEvent;
    (window as any).__pelkoEvent = (n: string, p: unknown) => {
      if (n.startsWith('pelko://drag')) (window as any).__drops.push([n, p]);
      prev(n, p);
    };
  });
  await expect.poll(() => app.isListening('pelko://drag-drop')).toBe(true);
  await app.dropFiles(['/tmp/a b.txt', '/tmp/<c>.log'], { x: 400, y: 300 });
  const drops = await page.evaluate(() => (window as any).__drops);
  expect(drops.map((d: any) => d[0])).toEqual(['pelko://drag-enter', 'pelko://drag-over', 'pelko://drag-drop']);
  expect(drops[2][1]).toEqual({ paths: ['/tmp/a b.txt', '/tmp/<c>.log'], position: { x: 400, y: 300 } });
});

test('file dialogs are recorded and answered from the queue, then cancelled', async ({ app, page }) => {
  await app.open();
  app.answerDialog('/home/u/key.pem');
  app.answerDialog(['/a', '/b']);
  const answers = await page.evaluate(async () => {
    const inv = (window as any).__pelkoInvoke;
    return [
      await inv('plugin:dialog|open', { options: { title: '选择私钥' } }),
      await inv('plugin:dialog|open', { options: { multiple: true } }),
      await inv('plugin:dialog|save', { options: { defaultPath: 'x.json' } }),
    ];
  });
  expect(answers).toEqual([{ ok: '/home/u/key.pem' }, { ok: ['/a', '/b'] }, { ok: null }]);
  expect(app.commands('plugin:dialog|').map((c) => c.args.options)).toEqual([
    { title: '选择私钥' }, { multiple: true }, { defaultPath: 'x.json' },
  ]);
});
