// Helpers of the file-browser tests: a throwaway folder in the SSH test user's home (the
// server runs on this machine, so remote paths can be checked directly on disk), file
// hashes, and opening a tab with the side panel on a chosen page.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { chownSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import type { App } from '../support/harness';
import { expect } from '../support/harness';
import { openTab } from '../support/session';
import type { Sshd } from '../support/sshd';

export type { Sshd };

/** The SSH test user's uid, gid and home folder. */
export function remoteUser(name: string): { uid: number; gid: number; home: string } {
  const line = execFileSync('getent', ['passwd', name], { encoding: 'utf8' }).trim().split(':');
  return { uid: Number(line[2]), gid: Number(line[3]), home: line[5] };
}

/** A fresh folder in the user's home, owned by the user; removed by `drop`. */
export class RemoteDir {
  readonly path: string;
  readonly name: string;
  private readonly owner: { uid: number; gid: number };

  constructor(user: string) {
    const u = remoteUser(user);
    this.owner = u;
    this.name = `fx-${process.pid}-${randomBytes(4).toString('hex')}`;
    this.path = join(u.home, this.name);
    mkdirSync(this.path, { mode: 0o755 });
    chownSync(this.path, u.uid, u.gid);
  }

  /** Creates a folder (and its parents) inside, owned by the user. */
  dir(rel: string): string {
    const parts = rel.split('/').filter(Boolean);
    let p = this.path;
    for (const part of parts) {
      p = join(p, part);
      mkdirSync(p, { recursive: true });
      chownSync(p, this.owner.uid, this.owner.gid);
    }
    return p;
  }

  /** Writes a file inside, owned by the user. */
  file(rel: string, content: string | Buffer): string {
    const p = join(this.path, rel);
    writeFileSync(p, content);
    chownSync(p, this.owner.uid, this.owner.gid);
    return p;
  }

  /** Gives everything inside to the user (after bulk creation). */
  chownAll(): void {
    execFileSync('chown', ['-R', `${this.owner.uid}:${this.owner.gid}`, this.path]);
  }

  drop(): void {
    rmSync(this.path, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

export function sha256(path: string): string {
  return createHash('sha256').update(readFileSync(path)).digest('hex');
}

/** Path → SHA-256 of every file below a folder, relative paths sorted. */
export function treeHashes(root: string): Record<string, string> {
  const out: Record<string, string> = {};
  const walk = (dir: string, rel: string) => {
    for (const name of readdirSync(dir).sort()) {
      const p = join(dir, name);
      const r = rel ? `${rel}/${name}` : name;
      if (statSync(p).isDirectory()) walk(p, r);
      else out[r] = sha256(p);
    }
  };
  walk(root, '');
  return out;
}

/** Opens a connected tab and shows the side panel on the given page; returns the tab id. */
export async function openPanel(app: App, sshd: Sshd, pane: 'info' | 'files'): Promise<string> {
  const id = await openTab(app, sshd);
  await app.page.evaluate((p) => {
    const w = window as unknown as {
      __files: { getState(): { setPane(p: string): void } };
      __inspect: { getState(): { setOpen(o: boolean): void } };
    };
    w.__files.getState().setPane(p);
    w.__inspect.getState().setOpen(true);
  }, pane);
  await expect(app.page.locator('aside.insp')).toBeVisible();
  return id;
}

/** The remote pane's listing of a session as the page holds it. */
export async function remoteListing(app: App, id: string): Promise<{ path: string; names: string[]; error: string }> {
  return app.page.evaluate((sid) => {
    const w = window as unknown as {
      __files: { getState(): { remote: Record<string, { path: string; entries: { name: string }[]; error: string }> } };
    };
    const l = w.__files.getState().remote[sid];
    return l ? { path: l.path, names: l.entries.map((e) => e.name), error: l.error } : { path: '', names: [], error: '' };
  }, id);
}

/** Types a path into a pane's path field and commits it with Enter. */
export async function goTo(app: App, side: 'remote' | 'local', path: string): Promise<void> {
  const pane = app.page.locator(`.fx-pane.is-${side}`);
  await expect(pane.locator('.fx-path-text')).not.toHaveText('—');
  await pane.locator('.fx-path').click();
  const input = pane.locator('.fx-path-input');
  await input.fill(path);
  await input.press('Enter');
}

/** The sftp-server processes serving connections of the sshd listening on `port`. */
export function sftpServers(port: number): number[] {
  const out = execFileSync('ss', ['-ltnpH', `sport = :${port}`], { encoding: 'utf8' });
  const roots = [...out.matchAll(/pid=(\d+)/g)].map((m) => Number(m[1]));
  const children = new Map<number, number[]>();
  const names = new Map<number, string>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      children.set(ppid, [...(children.get(ppid) ?? []), Number(entry)]);
    } catch {
      /* the process ended meanwhile */
    }
  }
  const found: number[] = [];
  const walk = (pid: number) => {
    for (const c of children.get(pid) ?? []) {
      if (names.get(c) === 'sftp-server') found.push(c);
      walk(c);
    }
  };
  roots.forEach(walk);
  return found;
}

/** Holds the file server of the test's connections until the returned function is called. */
export function holdFileServer(port: number): () => void {
  const pids = sftpServers(port);
  if (pids.length === 0) throw new Error('no sftp-server to hold');
  pids.forEach((p) => process.kill(p, 'SIGSTOP'));
  return () => pids.forEach((p) => {
    try {
      process.kill(p, 'SIGCONT');
    } catch {
      /* already gone */
    }
  });
}
