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

/**
 * How long a test waits for a tab's open to end. No user waits on this: it only has to lie
 * far above the slowest open of a loaded machine (under a second idle, seconds while the
 * page is held up) and below the test's budget, so that a stuck open is still reported.
 */
export const OPEN_LIMIT_MS = 60_000;

/** Opens a tab through the page's shell store and waits for its status; returns the tab id. */
export async function openTab(app: App, sshd: Sshd, options: OpenTabOptions = {}): Promise<string> {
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
  // `connect` adds its tab before its first wait, so the new tab's id is read in the same
  // step: nothing to wait for there, however long the page takes to answer.
  const id: string = await app.page.evaluate((r) => {
    const shell = (window as any).__shell;
    const before = new Set(shell.getState().tabs.map((t: { id: string }) => t.id));
    void shell.getState().connect(r);
    return shell.getState().tabs.map((t: { id: string }) => t.id).find((t: string) => !before.has(t)) ?? '';
  }, req);
  expect(id, 'connect adds its tab at once').not.toBe('');
  await expect
    .poll(() => tabStatus(app, id), { timeout: OPEN_LIMIT_MS, message: `tab ${id} status` })
    .toBe(options.status ?? 'connected');
  return id;
}

export function tabStatus(app: App, id: string): Promise<string | undefined> {
  return app.page.evaluate(
    (tid) => (window as any).__shell.getState().tabs.find((t: { id: string }) => t.id === tid)?.status,
    id,
  );
}
