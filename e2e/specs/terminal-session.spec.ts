// A tab's session over its life: the size it really has after opening, the remote closing
// it and the reconnect, failures written once, and a changed host key trusted anew.
import { createServer, connect, type Server } from 'node:net';
import { test, expect, ORIGIN } from '../support/harness';
import { openTab, tabStatus } from '../support/session';
import { marker, run, screen, tab, typeLine, waitScreen } from './terminal-helpers';

/** A TCP relay to the sshd that holds every connection back for `delayMs` first. */
async function slowRelay(port: number, delayMs: number): Promise<{ port: number; server: Server }> {
  const server = createServer((client) => {
    client.pause();
    setTimeout(() => {
      const up = connect({ host: '127.0.0.1', port });
      client.pipe(up).pipe(client);
      client.resume();
      up.on('error', () => client.destroy());
      client.on('error', () => up.destroy());
    }, delayMs);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const address = server.address();
  return { port: typeof address === 'object' && address ? address.port : 0, server };
}

test('a session opened while the pane changed size gets the pane\'s size once connected', async ({ app, sshd }) => {
  const relay = await slowRelay(sshd.port, 2500);
  try {
    await app.open();
    const id = await openTab(app, { ...sshd, port: relay.port }, { status: 'connecting' });
    await app.waitForCall('session_open', 0);
    await expect.poll(async () => (await tab(app, id)).cols).not.toBe(120);
    const opened = await tab(app, id);
    await app.page.setViewportSize({ width: 1000, height: 640 });
    await expect.poll(async () => (await tab(app, id)).cols).not.toBe(opened.cols);
    await expect.poll(() => tabStatus(app, id), { timeout: 30_000 }).toBe('connected');
    const now = await tab(app, id);
    const text = await run(app, id, 'stty size');
    expect(text).toContain(`\n${now.rows} ${now.cols}\n`);
  } finally {
    relay.server.close();
  }
});

test('a tab opened while the terminal widget still loads shows all its session wrote', async ({ app, sshd }) => {
  // The widget's chunk comes late: the session opens (opening waits only so long for the
  // pane's size), and what it writes before the tab's terminal exists must not be lost.
  let release = () => {};
  const late = new Promise<void>((r) => (release = r));
  await app.page.route(/\/assets\/xterm-[^/]*\.js$/, async (route) => {
    await Promise.race([late, new Promise((r) => setTimeout(r, 60_000))]);
    await route.fallback();
  });
  const seen: string[] = [];
  const deliver = app.emit.bind(app);
  app.emit = (name, payload) => {
    const done = deliver(name, payload);
    const p = payload as { type?: string; bytes?: string } | null;
    if (name === 'session_event' && p?.type === 'data') {
      void done.then(() => seen.push(Buffer.from(p.bytes ?? '', 'base64').toString()));
    }
    return done;
  };
  await app.page.goto(`${ORIGIN}/`, { waitUntil: 'commit' });
  await expect(app.page.locator('.titlebar')).toBeVisible();
  const id = await openTab(app, sshd);
  const m = marker();
  await app.page.evaluate(
    ([tid, line]) => (window as any).__api.sessionWrite(tid, new TextEncoder().encode(line + '\r')),
    [id, m.echo] as const,
  );
  // the marker's line has reached the page while no terminal was there to take it
  await expect.poll(() => seen.join('').includes(`${m.text}\r\n`), { timeout: 30_000 }).toBe(true);
  expect(await app.page.evaluate((tid) => (window as any).__termHandles?.has(tid) ?? false, id)).toBe(false);
  release();
  await waitScreen(app, id, new RegExp(`^${m.text}$`, 'm'));
});

test('a session opened at the pane\'s size gets no extra resize', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await run(app, id, 'true');
  const accepted = app.commands('session_resize').filter((c) => c.args.id === id && c.answer && 'ok' in c.answer);
  const open = app.commands('session_open').at(-1)!.args.req as { cols: number; rows: number };
  const t = await tab(app, id);
  // On a busy machine the pane may report its size after the open gave up waiting for it;
  // then, and only then, the size follows the open once.
  if (open.cols === t.cols && open.rows === t.rows) expect(accepted).toEqual([]);
  else expect(accepted.map((c) => [c.args.cols, c.args.rows])).toEqual([[t.cols, t.rows]]);
});

test('a session the server ends shows the alert and reconnects onto a clean screen', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  const m = marker();
  await typeLine(app, id, m.echo);
  await waitScreen(app, id, new RegExp(`^${m.text}$`, 'm'));
  await typeLine(app, id, 'exit');
  await expect.poll(() => tabStatus(app, id)).toBe('closed');
  const alert = app.page.locator(`.pane[data-tab="${id}"] .pane-alert`);
  await expect(alert.locator('.pane-alert-title')).toHaveText('连接已断开');
  await expect(alert.locator('.pane-alert-msg')).toHaveText('远端关闭了会话');
  await expect(alert.getByRole('button')).toHaveText(['重新连接', '关闭']);
  await alert.getByRole('button', { name: '重新连接' }).click();
  await expect.poll(() => tabStatus(app, id), { timeout: 30_000 }).toBe('connected');
  await expect(alert).toHaveCount(0);
  expect(await screen(app, id)).not.toContain(m.text);
  await run(app, id, 'true');
});

test('a failure is written once per run of failures', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd, { password: 'wrong', status: 'error' });
  const text = await waitScreen(app, id, /✕ SSH 错误: 用户名或密码错误/);
  expect(text.match(/✕/g)).toHaveLength(1);
  const alert = app.page.locator(`.pane[data-tab="${id}"] .pane-alert`);
  await expect(alert.locator('.pane-alert-title')).toHaveText('连接失败');
  await expect(alert.locator('.pane-alert-msg')).toHaveText('SSH 错误: 用户名或密码错误');
  // the server refused the password: reconnecting asks for it first
  await alert.getByRole('button', { name: '重新连接' }).click();
  const ask = app.page.locator('.modal.is-ask', { hasText: '重新输入密码' });
  await expect(ask).toBeVisible();
  await app.page.keyboard.type('still-wrong');
  await app.page.keyboard.press('Enter');
  await app.waitForCall('session_open', 2);
  expect((app.commands('session_open')[1].args as { req: { auth: unknown } }).req.auth).toEqual({ kind: 'password', password: 'still-wrong' });
  await expect.poll(() => tabStatus(app, id)).toBe('error');
  // the same text again: the reconnect cleared the screen and nothing new is written
  await expect(alert).toBeVisible();
  expect(await screen(app, id)).not.toContain('✕');
  await alert.getByRole('button', { name: '关闭' }).click();
  await expect.poll(() => app.page.evaluate(() => (window as any).__shell.getState().tabs.length)).toBe(0);
});

test('a changed host key fails with its text and can be trusted anew', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  const oldKey = (await tab(app, id)).hostKey;
  const badge = app.page.locator('.statusbar .st-key');
  await expect(badge).toBeVisible();
  await typeLine(app, id, 'exit');
  await expect.poll(() => tabStatus(app, id)).toBe('closed');
  await sshd.renewHostKey();
  const alert = app.page.locator(`.pane[data-tab="${id}"] .pane-alert`);
  await alert.getByRole('button', { name: '重新连接' }).click();
  await expect.poll(() => tabStatus(app, id), { timeout: 30_000 }).toBe('error');
  const error: string = (await tab(app, id)).error;
  expect(error).toContain('主机密钥已变更');
  await waitScreen(app, id, /✕ 连接失败: .*主机密钥已变更/);
  // the refused connection has no verdict on its key, and the last connection's is not shown
  await expect(app.page.locator('.statusbar .st-state')).toHaveText('连接失败');
  await expect(badge).toHaveCount(0);
  const trust = alert.getByRole('button', { name: '信任新指纹' });
  await expect(trust).toHaveAttribute('title', '忘记已记录的旧指纹，重新信任当前服务器公钥');
  await expect(alert.getByRole('button')).toHaveText(['重新连接', '信任新指纹', '关闭']);
  await trust.click();
  await expect.poll(() => tabStatus(app, id), { timeout: 30_000 }).toBe('connected');
  expect(app.commands('host_key_forget').map((c) => c.args)).toEqual([{ host: sshd.host, port: sshd.port }]);
  const t = await tab(app, id);
  expect(t.hostKey).toBe(sshd.fingerprint);
  expect(t.hostKey).not.toBe(oldKey);
  expect(t.hostKeyNew).toBe(true);
  await expect(badge).toHaveText('新主机指纹已记录');
  await run(app, id, 'true');
});
