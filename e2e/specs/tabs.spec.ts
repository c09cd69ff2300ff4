// The tab slice against the real back end and a real sshd: a tab's session opens at the
// pane's size, reconnects with the credentials it was opened with, and closing a tab, even
// while its session is still opening, leaves no session in the back end.
import { test, expect } from '../support/harness';
import { openTab, tabStatus } from '../support/session';

const sessions = async (host: { ok: (cmd: string) => Promise<unknown> }) =>
  ((await host.ok('session_list')) as { id: string }[]).map((s) => s.id);

test('a tab opens at the back end and closing it ends its session', async ({ app, host, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  expect(await sessions(host)).toEqual([id]);
  await app.page.evaluate((tid) => (window as any).__shell.getState().closeTab(tid), id);
  await expect.poll(() => sessions(host)).toEqual([]);
});

test('a failed tab reconnects with the credentials it was opened with', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd, { password: 'wrong', status: 'error' });
  const first = app.commands('session_open').at(-1)!;
  await app.page.evaluate((tid) => (window as any).__shell.getState().reconnect(tid), id);
  await app.waitForCall('session_open', 2);
  await expect.poll(() => tabStatus(app, id)).toBe('error');
  expect(app.commands('session_open').at(-1)!.args).toEqual(first.args);
});

test('a wrong password shows the back end\'s text and a tab closed mid-open leaves no session', async ({ app, host, sshd }) => {
  await app.open();
  const bad = await openTab(app, sshd, { password: 'wrong', status: 'error' });
  const error = await app.page.evaluate((tid) => (window as any).__shell.getState().tabs.find((t: any) => t.id === tid).error, bad);
  expect(error).toBe('SSH 错误: 用户名或密码错误');

  // Close the tab as soon as its open has been sent, before the server has answered.
  await app.page.evaluate(
    (r) => void (window as any).__shell.getState().connect(r),
    { title: 'x', host: sshd.host, port: sshd.port, user: sshd.pwUser, auth: { kind: 'password', password: sshd.password } },
  );
  await expect.poll(() => app.calls.filter((c) => c.cmd === 'session_open').length).toBe(2);
  await app.page.evaluate(() => {
    const s = (window as any).__shell.getState();
    s.closeTab(s.activeId);
  });
  await app.waitForCall('session_open', 2);
  await expect.poll(() => sessions(host)).toEqual([]);
  expect(await app.page.evaluate(() => (window as any).__shell.getState().tabs.map((t: any) => t.id))).toEqual([bad]);
});
