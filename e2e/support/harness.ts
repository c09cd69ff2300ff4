// The browser-test harness. Each test gets:
//  - a pelko-cmdhost child with its own throwaway folders (the real back end);
//  - a Chromium page that loads ui/dist through page.route (no server) under the window's
//    content security policy; any request to another origin is refused and recorded;
//  - the host function `__pelkoInvoke` that the page's bridge calls: program commands go to
//    cmdhost, framework commands ("plugin:...") are played here the way the native window
//    plays them: window operations and dialogs are recorded, dialogs answered from a queue,
//    event subscriptions tracked, and back-end events delivered through `__pelkoEvent`.
import { test as base, expect, type Page } from '@playwright/test';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, extname } from 'node:path';
import { CmdHost, REPO, type Answer } from './cmdhost';
import { policy, scriptHashes } from './csp';
import { startSshd, type Sshd } from './sshd';

export const ORIGIN = 'http://pelko.localhost';
const DIST = join(REPO, 'ui', 'dist');

interface Asset {
  path: string;
  body: Buffer;
}

function loadAssets(): Map<string, Asset> {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`ui/dist is not built (run scripts/build-ui)`);
  const out = new Map<string, Asset>();
  out.set('/index.html', { path: '/index.html', body: readFileSync(join(DIST, 'index.html')) });
  for (const name of readdirSync(join(DIST, 'assets'))) {
    out.set(`/assets/${name}`, { path: `/assets/${name}`, body: readFileSync(join(DIST, 'assets', name)) });
  }
  return out;
}

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// Framework commands the window grants the page; anything else is refused like the window does.
const ALLOWED = new Set([
  'plugin:event|listen', 'plugin:event|unlisten', 'plugin:event|emit', 'plugin:event|emit_to',
  'plugin:dialog|open', 'plugin:dialog|save', 'plugin:dialog|message',
  ...['minimize', 'toggle_maximize', 'close', 'is_maximized', 'start_dragging', 'internal_toggle_maximize',
    'start_resize_dragging', 'maximize', 'unmaximize', 'set_title', 'inner_size', 'outer_size', 'is_focused',
    'is_minimized', 'scale_factor', 'title'].map((c) => `plugin:window|${c}`),
]);

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  answer?: Answer;
}

export class App {
  readonly calls: Call[] = [];
  readonly external: string[] = [];
  readonly pageErrors: string[] = [];
  maximized = false;
  private listening = new Map<number, string>();
  private nextEventId = 1;
  private dialogAnswers: unknown[] = [];
  private delivery: Promise<unknown> = Promise.resolve();
  private refusals = new Map<string, string>();

  constructor(readonly page: Page, readonly host: CmdHost) {
    host.setEventHandler((name, payload) => this.emit(name, payload));
  }

  async install(): Promise<void> {
    const assets = loadAssets();
    const csp = policy(scriptHashes([...assets.values()].filter((a) => a.path !== '/index.html')));
    await this.page.route('**/*', async (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== ORIGIN) {
        this.external.push(url.href);
        return route.abort('blockedbyclient');
      }
      let path = decodeURIComponent(url.pathname).replace(/\/$/, '') || '/index.html';
      const asset = assets.get(path) ?? assets.get('/index.html')!;
      path = asset.path;
      const headers: Record<string, string> = { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' };
      if (path.endsWith('.html')) headers['content-security-policy'] = csp;
      return route.fulfill({ status: 200, headers, body: asset.body });
    });
    this.page.on('pageerror', (err) => this.pageErrors.push(String(err)));
    await this.page.exposeBinding('__pelkoInvoke', (_source, cmd: string, args: Record<string, unknown>) =>
      this.invoke(String(cmd), args ?? {}),
    );
  }

  /** Loads the page and waits for its frame. */
  async open(): Promise<void> {
    await this.page.goto(`${ORIGIN}/`);
    await expect(this.page.locator('.titlebar')).toBeVisible();
  }

  private async invoke(cmd: string, args: Record<string, unknown>): Promise<Answer> {
    const call: Call = { cmd, args };
    this.calls.push(call);
    const refusal = this.refusals.get(cmd);
    if (refusal !== undefined) call.answer = { err: refusal };
    else call.answer = cmd.startsWith('plugin:') ? await this.framework(cmd, args) : await this.host.call(cmd, args);
    return call.answer;
  }

  private async framework(cmd: string, args: Record<string, unknown>): Promise<Answer> {
    if (!ALLOWED.has(cmd)) return { err: `Command ${cmd} not allowed by ACL` };
    switch (cmd) {
      case 'plugin:event|listen': {
        const id = this.nextEventId++;
        this.listening.set(id, String(args.event));
        return { ok: id };
      }
      case 'plugin:event|unlisten':
        this.listening.delete(Number(args.eventId));
        return { ok: null };
      case 'plugin:window|is_maximized':
        return { ok: this.maximized };
      case 'plugin:window|toggle_maximize':
      case 'plugin:window|internal_toggle_maximize':
        this.maximized = !this.maximized;
        this.emit('pelko://resize', this.maximized ? { width: 1920, height: 1080 } : { width: 1320, height: 840 });
        return { ok: null };
      case 'plugin:dialog|open':
      case 'plugin:dialog|save':
        return { ok: this.dialogAnswers.length ? this.dialogAnswers.shift() : null };
      default:
        return { ok: null };
    }
  }

  /** Makes every later call of `cmd` fail with `text` instead of reaching its handler. */
  refuse(cmd: string, text: string): void {
    this.refusals.set(cmd, text);
  }

  isListening(event: string): boolean {
    return [...this.listening.values()].includes(event);
  }

  /** Delivers an event the way the window does: once, and only while the page listens to it. */
  emit(name: string, payload: unknown): Promise<unknown> {
    this.delivery = this.delivery.then(() => {
      if (!this.isListening(name) || this.page.isClosed()) return;
      return this.page
        .evaluate(([n, p]) => window.__pelkoEvent?.(n as string, p), [name, payload] as const)
        .catch(() => undefined);
    });
    return this.delivery;
  }

  /** Queues the answer of the next file dialog (a path, a list of paths, or null). */
  answerDialog(value: unknown): void {
    this.dialogAnswers.push(value);
  }

  /** Drags files from the desktop onto the window and drops them at a physical position. */
  async dropFiles(paths: string[], position: { x: number; y: number }): Promise<void> {
    await this.emit('pelko://drag-enter', { paths, position });
    await this.emit('pelko://drag-over', { position });
    await this.emit('pelko://drag-drop', { paths, position });
  }

  commands(prefix = ''): Call[] {
    return this.calls.filter((c) => c.cmd.startsWith(prefix));
  }

  names(prefix = ''): string[] {
    return this.commands(prefix).map((c) => c.cmd);
  }

  /** Waits until the page has made a call of that command, and returns the last one. */
  async waitForCall(cmd: string, count = 1): Promise<Call> {
    await expect.poll(() => this.calls.filter((c) => c.cmd === cmd && c.answer).length, { message: `waiting for ${cmd}` }).toBeGreaterThanOrEqual(count);
    return this.calls.filter((c) => c.cmd === cmd).at(-1)!;
  }
}

declare global {
  interface Window {
    __pelkoEvent?: (name: string, payload: unknown) => void;
  }
}

export const test = base.extend<{ host: CmdHost; app: App }, { sshd: Sshd }>({
  // One real sshd per worker, started on first use.
  sshd: [
    async ({}, use) => {
      const sshd = await startSshd();
      await use(sshd);
      await sshd.stop();
    },
    { scope: 'worker', timeout: 90_000 },
  ],
  host: async ({}, use) => {
    const host = new CmdHost();
    // Point the update check somewhere that answers at once, so the page's silent check
    // never waits on a network that is not there.
    await host.call('settings_patch', { patch: { updateUrl: 'https://127.0.0.1:9/latest.json' } });
    await use(host);
    await host.close();
  },
  app: async ({ page, host }, use) => {
    const app = new App(page, host);
    await app.install();
    await use(app);
    expect(app.external, 'requests outside the page').toEqual([]);
    expect(app.pageErrors, 'uncaught page errors').toEqual([]);
  },
});

export { expect };
export type { Sshd };
