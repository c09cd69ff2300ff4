import { test, expect } from '../support/harness';
import { HOSTILE, credential, listProfiles, listedGroups, saveProfile } from '../fixtures/sessions';

test('profiles are grouped and sorted with the Chinese collation, and search narrows them', async ({ app, page, host }) => {
  await saveProfile(host, { name: '张三', group: '测试', host: 'zs.example', user: 'zhang' });
  await saveProfile(host, { name: 'web', group: '', host: 'web.example', port: 2222 });
  await saveProfile(host, { name: '阿里', group: '生产', host: 'ali.example' });
  await saveProfile(host, { name: '北京', group: '测试', host: 'bj.example' });
  await app.open();

  await expect.poll(() => listedGroups(page)).toEqual([
    ['测试', ['北京', '张三']],
    ['生产', ['阿里']],
    ['未分组', ['web']],
  ]);
  await expect(page.locator('.side-group-count')).toHaveText(['2', '1', '1']);
  const web = page.locator('.sess', { hasText: 'web' });
  await expect(web.locator('.sess-addr')).toHaveText('root@web.example:2222');
  await expect(page.locator('.sess', { hasText: '阿里' }).locator('.sess-addr')).toHaveText('root@ali.example');
  await expect(page.locator('.sess', { hasText: '阿里' })).toHaveAttribute('title', 'root@ali.example:22  ·  单击连接，右键更多');

  // A collapsed group stays collapsed while a search hides it and when it comes back.
  await page.locator('.side-group-head', { hasText: '测试' }).click();
  await expect.poll(() => listedGroups(page)).toEqual([['测试', []], ['生产', ['阿里']], ['未分组', ['web']]]);

  const search = page.locator('.side-search input');
  await page.keyboard.press('Control+KeyK');
  await expect(search).toBeFocused();
  await search.fill('  ZHANG ');
  await expect.poll(() => listedGroups(page)).toEqual([['测试', []]]);
  await search.fill('生产');
  await expect.poll(() => listedGroups(page)).toEqual([['生产', ['阿里']]]);
  await search.fill('未分组');
  await expect(page.locator('.side-nomatch')).toHaveText('没有匹配「未分组」的会话');
  await search.fill(' Nothing ');
  await expect(page.locator('.side-nomatch')).toHaveText('没有匹配「 Nothing 」的会话');
  await search.press('Escape');
  await expect(search).toHaveValue('');
  await expect(page.locator('.side-search-key')).toHaveText('Ctrl K');
  await expect.poll(() => listedGroups(page)).toEqual([['测试', []], ['生产', ['阿里']], ['未分组', ['web']]]);
  await search.fill('x');
  await page.getByTitle('清空').click();
  await expect(search).toHaveValue('');
});

test('an empty list says how to fill it', async ({ app, page }) => {
  await app.open();
  await expect(page.locator('.side-empty-title')).toHaveText('还没有保存的会话');
  await expect(page.locator('.side-empty-sub')).toHaveText('新建连接后勾选「保存到会话列表」，下次一键直连。');
});

test('the context menu has its six entries; the password prompt stores the secret as typed', async ({ app, page, host }) => {
  const p = await saveProfile(host, { name: 'db', host: 'db.example', port: 22, user: 'dba' });
  await app.open();
  const item = page.locator('.sess', { hasText: 'db' });
  await item.click({ button: 'right' });
  await expect(page.locator('.ctx-item .ctx-label')).toHaveText([
    '连接', '保存密码（免密登录）', '编辑会话', '复制地址', '重置主机指纹', '删除会话',
  ]);
  await expect(page.locator('.ctx-item').last()).toHaveClass(/is-danger/);
  await page.locator('.ctx-item', { hasText: '保存密码（免密登录）' }).click();
  await expect(page.locator('.ctx-menu')).toHaveCount(0);

  const ask = page.locator('.modal.is-ask');
  await expect(ask.locator('.modal-title')).toHaveText('保存密码');
  await expect(ask.locator('.modal-sub')).toHaveText('db · 保存后单击会话即可直连');
  await expect(ask.locator('.field-label')).toHaveText('dba@db.example:22');
  const input = ask.locator('input');
  await expect(input).toHaveAttribute('type', 'password');
  await expect(input).toHaveAttribute('placeholder', '输入登录密码');
  await input.fill('   ');
  await expect(ask.getByRole('button', { name: '保存' })).toBeDisabled();
  await input.fill('  pass word ');
  await input.press('Enter');
  await expect(page.locator('.toast-text')).toHaveText('密码已保存');
  await expect(page.locator('.toast')).toHaveClass(/is-ok/);
  expect(await credential(host, p.id)).toBe('  pass word ');
  await expect(item.locator('.sess-lock')).toHaveAttribute('title', '已保存密码');

  await item.click({ button: 'right' });
  await expect(page.locator('.ctx-item').nth(1)).toHaveText('修改保存的密码');
  await page.locator('.ctx-item').nth(1).click();
  await expect(ask.locator('.modal-title')).toHaveText('修改密码');
  // The profile went away meanwhile: nothing is written, and the list says so.
  await host.ok('profile_delete', { id: p.id });
  await ask.locator('input').fill('new');
  await ask.getByRole('button', { name: '保存' }).click();
  await expect(page.locator('.toast-text')).toHaveText('没有写入任何会话');
  await expect(page.locator('.toast')).not.toHaveClass(/is-ok/);
  await expect(page.locator('.sess')).toHaveCount(0);
});

test('copy, forget, edit and delete from the menu', async ({ app, page, host, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const keep = await saveProfile(host, { name: 'keep', host: 'keep.example' });
  const gone = await saveProfile(host, { name: 'gone', host: 'gone.example', port: 2200, user: 'ops' });
  await app.open();
  const menu = async (name: string, entry: string) => {
    await page.locator('.sess', { hasText: name }).click({ button: 'right' });
    await page.locator('.ctx-item', { hasText: entry }).click();
  };

  await menu('keep', '复制地址');
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('root@keep.example:22');

  const lists = app.names().filter((n) => n === 'profiles_list').length;
  await menu('keep', '重置主机指纹');
  const call = await app.waitForCall('host_key_forget');
  expect(call.args).toEqual({ host: 'keep.example', port: 22 });
  await expect.poll(() => app.names().filter((n) => n === 'profiles_list').length).toBeGreaterThan(lists);

  await menu('keep', '编辑会话');
  await expect(page.locator('.modal-title')).toHaveText('编辑会话');
  await expect(page.locator('#f-host')).toHaveValue('keep.example');
  await page.keyboard.press('Escape');
  await expect(page.locator('.modal')).toHaveCount(0);

  await menu('gone', '删除会话');
  const ask = page.locator('.modal.is-ask');
  await expect(ask.locator('.modal-sub')).toHaveText('gone');
  await expect(ask.locator('.sess-del-line')).toHaveText('ops@gone.example:2200');
  // The danger confirmation starts on "取消": Enter cancels.
  await page.keyboard.press('Enter');
  await expect(ask).toHaveCount(0);
  expect((await listProfiles(host)).map((p) => p.id)).toEqual([keep.id, gone.id]);
  await menu('gone', '删除会话');
  await ask.getByRole('button', { name: '删除' }).click();
  await expect(page.locator('.sess', { hasText: 'gone' })).toHaveCount(0);
  expect((await listProfiles(host)).map((p) => p.id)).toEqual([keep.id]);
});

test('a failing password store shows its text and does not reload', async ({ app, page, host }) => {
  await saveProfile(host, { name: 'x', host: 'x.example' });
  app.refuse('credentials_set', HOSTILE);
  await app.open();
  await page.locator('.sess').click({ button: 'right' });
  await page.locator('.ctx-item', { hasText: '保存密码' }).click();
  const lists = app.names().filter((n) => n === 'profiles_list').length;
  await page.locator('.modal.is-ask input').fill('pw');
  await page.keyboard.press('Enter');
  await expect(page.locator('.toast-text')).toHaveText(HOSTILE);
  expect(app.names().filter((n) => n === 'profiles_list').length).toBe(lists);
});

test('names, groups and addresses from outside are shown as text', async ({ app, page, host }) => {
  await saveProfile(host, { name: HOSTILE, group: HOSTILE, host: 'h<i>.example', user: '<u>' });
  await app.open();
  await expect(page.locator('.sess-name')).toHaveText(HOSTILE);
  await expect(page.locator('.side-group-name')).toHaveText(HOSTILE);
  await expect(page.locator('.sess-addr')).toHaveText('<u>@h<i>.example');
  await page.locator('.sess').click({ button: 'right' });
  await page.locator('.ctx-item', { hasText: '删除会话' }).click();
  await expect(page.locator('.modal.is-ask .modal-sub')).toHaveText(HOSTILE);
  await page.locator('.side-search input').fill('<b>');
  await expect(page.locator('.sess')).toHaveCount(1);
  await page.locator('.side-search input').fill('<zz>');
  await expect(page.locator('.side-nomatch')).toHaveText('没有匹配「<zz>」的会话');
  expect(await page.locator('img, b, i, u, zz').count()).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
});
