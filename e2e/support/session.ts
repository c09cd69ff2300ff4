// Opening sessions from tests without going through the session list: the page's own
// `connect` of the shell store, so the tab, its pane and its events are the real ones.
import { expect } from '@playwright/test';
import type { App } from './harness';
import type { Sshd } from './sshd';

export interface OpenTabOptions {
  title?: string;
  user?: string;
  password?: string;
  /** Log in with this key file instead of the password. */
  keyPath?: string;
  passphrase?: string;
  /** Wait for this status instead of "connected". */
  status?: 'connected' | 'error' | 'connecting';
}

/** Opens a tab through the page's shell store and waits for its status; returns the tab id. */
export async function openTab(app: App, sshd: Sshd, options: OpenTabOptions = {}): Promise<string> {
  const before: string[] = await app.page.evaluate(() =>
    (window as any).__shell.getState().tabs.map((t: { id: string }) => t.id),
  );
  const auth = options.keyPath
    ? { kind: 'key', keyPath: options.keyPath, passphrase: options.passphrase ?? null }
    : { kind: 'password', password: options.password ?? sshd.password };
  const req = {
    title: options.title ?? '',
    host: sshd.host,
    port: sshd.port,
    user: options.user ?? (options.keyPath ? sshd.keyUser : sshd.pwUser),
    auth,
  };
  await app.page.evaluate((r) => {
    void (window as any).__shell.getState().connect(r);
  }, req);
  let id = '';
  await expect
    .poll(async () => {
      const tabs: { id: string }[] = await app.page.evaluate(() => (window as any).__shell.getState().tabs);
      id = tabs.map((t) => t.id).find((t) => !before.includes(t)) ?? '';
      return id;
    })
    .not.toBe('');
  await expect
    .poll(() => tabStatus(app, id), { timeout: 30_000, message: `tab ${id} status` })
    .toBe(options.status ?? 'connected');
  return id;
}

export function tabStatus(app: App, id: string): Promise<string | undefined> {
  return app.page.evaluate(
    (tid) => (window as any).__shell.getState().tabs.find((t: { id: string }) => t.id === tid)?.status,
    id,
  );
}
