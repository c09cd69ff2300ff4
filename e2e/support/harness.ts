// The browser-test harness. Each test gets:
//  - a pelko-cmdhost child with its own throwaway folders (the real back end);
//  - a Chromium page that loads ui/dist through page.route (no server) under the window's
//    content security policy; any request to another origin is refused and recorded;
//  - the host function `__pelkoInvoke` that the page's bridge calls: program commands go to
//    cmdhost, framework commands ("plugin:...") are played here the way the native window
//    plays them: window operations and dialogs are recorded, dialogs answered from a queue,
//    event subscriptions tracked, and back-end events delivered through `__pelkoEvent`.
//    The calls served are the window's own list (src/app/framework_calls.json);
//  - the page marked as under test before its scripts run, so it installs its test hooks
//    (window.__api, ...), unless the test asks for the page as shipped.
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

// The framework calls the window serves, shared with it: each is played here (PLAY) or,
// when the list gives a fixed answer, answered with that. Anything else is refused.
interface ServedCall {
  call: string;
  answer?: unknown;
}
const SERVED = new Map<string, ServedCall>(
  (JSON.parse(readFileSync(join(REPO, 'src', 'app', 'framework_calls.json'), 'utf8')) as { calls: ServedCall[] }).calls.map(
    (c) => [c.call, c],
  ),
);

type Play = (app: App, args: Record<string, unknown>) => Answer | Promise<Answer>;
const sizeOf = (app: App) => (app.maximized ? { width: 1920, height: 1080 } : { width: 1320, height: 840 });
const setMaximized = (app: App, on: boolean): Answer => {
  if (app.maximized !== on) {
    app.maximized = on;
    app.emit('pelko://resize', sizeOf(app));
  }
  return { ok: null };
};
const acted: Answer = { ok: null };
const PLAY: Record<string, Play> = {
  'plugin:event|listen': (app, args) => ({ ok: app.subscribe(String(args.event)) }),
  'plugin:event|unlisten': (app, args) => {
    app.unsubscribe(Number(args.eventId));
    return acted;
  },
  'plugin:event|emit': (app, args) => {
    if (args.event) app.emit(String(args.event), args.payload ?? null);
    return acted;
  },
  'plugin:event|emit_to': (app, args) => {
    if (args.event) app.emit(String(args.event), args.payload ?? null);
    return acted;
  },
  'plugin:window|minimize': () => acted,
  'plugin:window|maximize': (app) => setMaximized(app, true),
  'plugin:window|unmaximize': (app) => setMaximized(app, false),
  'plugin:window|toggle_maximize': (app) => setMaximized(app, !app.maximized),
  'plugin:window|internal_toggle_maximize': (app) => setMaximized(app, !app.maximized),
  'plugin:window|close': () => acted,
  'plugin:window|start_dragging': () => acted,
  'plugin:window|start_resize_dragging': () => acted,
  'plugin:window|is_maximized': (app) => ({ ok: app.maximized }),
  'plugin:window|is_minimized': () => ({ ok: false }),
  'plugin:window|is_visible': () => ({ ok: true }),
  'plugin:window|is_focused': () => ({ ok: true }),
  'plugin:window|scale_factor': () => ({ ok: 1 }),
  'plugin:window|title': (app) => ({ ok: app.title }),
  'plugin:window|set_title': (app, args) => {
    app.title = String(args.value ?? '');
    return acted;
  },
  'plugin:window|inner_size': (app) => ({ ok: sizeOf(app) }),
  'plugin:window|outer_size': (app) => ({ ok: sizeOf(app) }),
  // The system clipboard is the browser's own (the tests grant the page access to it);
  // the primary selection, which a browser page cannot reach, is held here.
  'plugin:clipboard-manager|read_text': async (app, args) => {
    if (args.kind === 'primary') return { ok: app.primary };
    try {
      return { ok: await app.page.evaluate(() => navigator.clipboard.readText()) };
    } catch (err) {
      return { err: String(err) };
    }
  },
  'plugin:clipboard-manager|write_text': async (app, args) => {
    const text = String(args.text ?? '');
    if (args.kind === 'primary') {
      app.primary = text;
      return acted;
    }
    try {
      await app.page.evaluate((t) => navigator.clipboard.writeText(t), text);
      return acted;
    } catch (err) {
      return { err: String(err) };
    }
  },
  'plugin:dialog|open': (app) => ({ ok: app.nextDialogAnswer() }),
  'plugin:dialog|save': (app) => ({ ok: app.nextDialogAnswer() }),
  'plugin:app|version': (app) => app.host.call('app_version', {}),
};
// The list and the harness must agree: a served call without its play here (or a play for
// a call the window does not serve) stops every test at once.
for (const [name, c] of SERVED) {
  if (!('answer' in c) && !PLAY[name]) throw new Error(`harness: no play for the served call ${name}`);
}
for (const name of Object.keys(PLAY)) {
  if (!SERVED.has(name)) throw new Error(`harness: ${name} is not a served call (src/app/framework_calls.json)`);
}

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
  title = 'Marnet';
  /** The primary selection (what a selection offers to a middle click). */
  primary = '';
  private listening = new Map<number, string>();
  private nextEventId = 1;
  private dialogAnswers: unknown[] = [];
  private delivery: Promise<unknown> = Promise.resolve();
  private refusals = new Map<string, string>();

  constructor(readonly page: Page, readonly host: CmdHost) {
    host.setEventHandler((name, payload) => this.emit(name, payload));
  }

  /** Routes the page and exposes the host; `testHooks: false` loads the page as shipped. */
  async install(options: { testHooks?: boolean } = {}): Promise<void> {
    if (options.testHooks !== false) {
      await this.page.addInitScript(() => {
        (window as Window & { __pelkoUnderTest?: boolean }).__pelkoUnderTest = true;
      });
    }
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
    // A middle click's paste later than the user's second is dropped; a loaded machine can
    // hold the page that long, and no browser test is about that limit (the window's are).
    await this.page.evaluate(() => {
      const limit = (window as Window & { __middlePaste?: { limitMs: number } }).__middlePaste;
      if (limit) limit.limitMs = 600_000;
    });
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
    const served = SERVED.get(cmd);
    if (!served) return { err: `Command ${cmd} not allowed by ACL` };
    if ('answer' in served) return { ok: served.answer };
    return PLAY[cmd](this, args);
  }

  subscribe(event: string): number {
    const id = this.nextEventId++;
    this.listening.set(id, event);
    return id;
  }

  unsubscribe(eventId: number): void {
    this.listening.delete(eventId);
  }

  nextDialogAnswer(): unknown {
    return this.dialogAnswers.length ? this.dialogAnswers.shift() : null;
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

export const test = base.extend<{ host: CmdHost; app: App; testHooks: boolean }, { sshd: Sshd }>({
  // false: the page loads as shipped, without the test mark (test.use({ testHooks: false })).
  testHooks: [true, { option: true }],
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
  app: async ({ page, host, testHooks }, use) => {
    const app = new App(page, host);
    await app.install({ testHooks });
    await use(app);
    expect(app.external, 'requests outside the page').toEqual([]);
    expect(app.pageErrors, 'uncaught page errors').toEqual([]);
  },
});

export { expect };
export type { Sshd };
