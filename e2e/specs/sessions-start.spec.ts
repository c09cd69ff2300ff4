import { test, expect } from '../support/harness';
import { saveProfile, shellField } from '../fixtures/sessions';

test('quick connect opens the dialog prefilled, IPv6 included', async ({ app, page }) => {
  await app.open();
  const input = page.locator('.start-quick input');
  const go = page.locator('.start-quick').getByRole('button', { name: '连接' });
  const d = page.locator('form.modal');
  await expect(page.locator('.start-title')).toHaveText('连接到服务器');
  await expect(go).toBeDisabled();
  await input.fill('   ');
  await expect(go).toBeDisabled();
  await input.press('Enter');
  await expect(d).toHaveCount(0);

  const cases: Array<[string, string, string, string, string]> = [
    // text, host, user, port, focused field
    ['ops@[::1]:2222', '::1', 'ops', '2222', '#f-pass'],
    ['fe80::1', 'fe80::1', 'root', '22', '#f-pass'],
    ['@web.example:65536', '@web.example:65536', 'root', '22', '#f-pass'],
    ['admin@', '', 'admin', '22', '#f-host'],
  ];
  for (const [text, hostText, user, port, focus] of cases) {
    await input.fill(text);
    await input.press('Enter');
    await expect(d.locator('.modal-title')).toHaveText('新建连接');
    await expect(d.locator('#f-host')).toHaveValue(hostText);
    await expect(d.locator('#f-user')).toHaveValue(user);
    await expect(d.locator('#f-port')).toHaveValue(port);
    await expect(d.locator('#f-group')).toHaveValue('');
    await expect(d.locator(focus)).toBeFocused();
    await expect(input).toHaveValue('');
    await page.keyboard.press('Escape');
    await expect(d).toHaveCount(0);
  }
  await expect(page.locator('.start-key-label')).toHaveText(['新建连接', '终端查找', '切换会话']);
});

test('recent cards: recent profiles first, then the list; a card connects and leads next time', async ({ app, page, host }) => {
  const ids: string[] = [];
  for (const [i, name] of ['一', '二', '三', '四', '五', '六'].entries()) {
    const p = await saveProfile(host, { name, host: '127.0.0.1', port: 1 + i, user: 'u', auth: i === 4 ? 'key' : 'password', keyPath: i === 4 ? '/k/id' : null }, 'pw');
    ids.push(p.id);
  }
  await page.addInitScript((recent) => {
    if (!localStorage.getItem('vornet.recent.v1')) localStorage.setItem('vornet.recent.v1', JSON.stringify(recent));
  }, [ids[4], 'p_gone', ids[4], ids[1]]);
  await app.open();
  const cards = page.locator('.start-card');
  await expect(page.locator('.start-label')).toHaveText('最近会话');
  await expect(cards.locator('.start-card-name')).toHaveText(['五', '二', '一', '三']);
  await expect(cards.first()).toHaveAttribute('title', 'u@127.0.0.1:5');
  await expect(cards.first().locator('.start-card-host')).toHaveText('127.0.0.1');

  await cards.nth(2).click();
  await expect.poll(async () => (await shellField<any[]>(page, 'tabs')).length).toBe(1);
  const [tab] = await shellField<any[]>(page, 'tabs');
  expect(tab.profileId).toBe(ids[0]);
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem('vornet.recent.v1')!))).toEqual([ids[0], ids[4], 'p_gone', ids[4], ids[1]]);
  await page.evaluate((id) => (window as any).__shell.getState().closeTab(id), tab.id);
  await expect(cards.locator('.start-card-name')).toHaveText(['一', '五', '二', '三']);

  // A connection made through the dialog alone is not recorded.
  await page.locator('.start-quick input').fill('u@127.0.0.1:9');
  await page.locator('.start-quick input').press('Enter');
  await page.locator('#f-pass').fill('pw');
  await page.locator('.cd-check').first().locator('input').uncheck();
  await page.locator('#f-pass').press('Enter');
  await expect.poll(async () => (await shellField<any[]>(page, 'tabs')).length).toBe(1);
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem('vornet.recent.v1')!))).toEqual([ids[0], ids[4], 'p_gone', ids[4], ids[1]]);
});

test('with no profiles there are no recent cards', async ({ app, page }) => {
  await app.open();
  await expect(page.locator('.start-quick')).toBeVisible();
  await expect(page.locator('.start-label')).toHaveCount(0);
  await expect(page.locator('.start-card')).toHaveCount(0);
});
