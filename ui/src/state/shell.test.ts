import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createShellStore, onTabClosed, useShell, sessionId, type Tab } from './shell';
import { readRecent } from './recent';
import type { ConnectRequest, ProfileView } from '../client/types';
import { installFakeHost, type HostCall } from './fakeHost';

let sent: HostCall[];
// Answers of the back end by command; a function may hold its answer back.
let answers: Record<string, (args: any) => Promise<unknown>>;

beforeEach(() => {
  ({ sent, answers } = installFakeHost());
  localStorage.clear();
  useShell.setState({ tabs: [], activeId: null, paneSizes: {}, dialogOpen: false, dialogPreset: null, profiles: [], closeAsk: null });
});
afterEach(() => {
  delete window.__pelkoInvoke;
  vi.useRealTimers();
});

const tick = () => new Promise((r) => setTimeout(r, 0));
const names = () => sent.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));
const shell = () => useShell.getState();
const REQ = { title: '', host: 'h.example', port: 22, user: 'u', auth: { kind: 'password' as const, password: ' pw ' } };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

/**
 * Starts `connect` with the open's answer held back; the pane reports `cols` × `rows` at once.
 * Resolves once `session_open` was sent.
 */
async function openHeld(store = useShell, cols = 80, rows = 24) {
  const answer = deferred<unknown>();
  answers.session_open = () => answer.promise;
  const done = store.getState().connect(REQ);
  const id = store.getState().tabs[0].id;
  store.getState().setPaneSize(id, cols, rows);
  await vi.waitFor(() => expect(names()).toContain('session_open'));
  return { answer, done, id };
}

function tabs(...statuses: Tab['status'][]): Tab[] {
  return statuses.map((status, i) => ({ id: `t${i}`, title: `t${i}`, host: 'h', port: 22, user: 'u', status, cols: 120, rows: 32 }));
}

describe('session ids', () => {
  it('are "s_", the time in base 36, "_" and five base-36 characters', () => {
    expect(sessionId(1_700_000_000_000, () => 0.999)).toBe(`s_${(1_700_000_000_000).toString(36)}_zzzzz`);
    expect(sessionId()).toMatch(/^s_[0-9a-z]+_[0-9a-z]{5}$/);
  });
});

describe('connect', () => {
  it('adds an active tab, closes the dialog and opens at the size the pane reports', async () => {
    answers.session_open = async (a) => ({ id: a.req.id, state: 'connected', hostKey: 'SHA256:x', hostKeyNew: true });
    answers.profiles_list = async () => [];
    useShell.setState({ dialogOpen: true, dialogPreset: { host: 'x' } });
    const done = shell().connect(REQ);
    const tab = shell().tabs[0];
    expect(tab).toMatchObject({ title: 'h.example', status: 'connecting', cols: 120, rows: 32 });
    expect(shell()).toMatchObject({ activeId: tab.id, dialogOpen: false, dialogPreset: null });
    shell().setPaneSize(tab.id, 90, 20);
    await done;
    const open = sent.find((c) => c.cmd === 'session_open')!;
    expect(open.args.req).toEqual({ id: tab.id, host: 'h.example', port: 22, user: 'u', auth: { kind: 'password', password: ' pw ' }, cols: 90, rows: 20 });
    expect(shell().tabs[0]).toMatchObject({ status: 'connected', hostKey: 'SHA256:x', hostKeyNew: true, cols: 90, rows: 20 });
    expect(shell().tabs[0].connectedAt).toBeGreaterThan(0);
    await tick();
    expect(names()).toContain('profiles_list');
  });

  it('opens at 120 × 32 when the pane reports no size in time', async () => {
    vi.useFakeTimers();
    answers.session_open = async () => ({ state: 'connected' });
    const done = shell().connect(REQ);
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(sent.find((c) => c.cmd === 'session_open')!.args.req).toMatchObject({ cols: 120, rows: 32 });
  });

  it('shows the failure text and sends nothing more when the open fails', async () => {
    answers.session_open = async () => {
      throw 'SSH 错误: 用户名或密码错误';
    };
    const done = shell().connect({ ...REQ, title: 'web' });
    shell().setPaneSize(shell().tabs[0].id, 80, 24);
    await done;
    expect(shell().tabs[0]).toMatchObject({ title: 'web', status: 'error', error: 'SSH 错误: 用户名或密码错误' });
    expect(names()).not.toContain('profiles_list');
  });

  it('sends nothing when the event channel cannot be subscribed', async () => {
    window.__pelkoInvoke = async (cmd, args) => {
      sent.push({ cmd, args });
      return cmd === 'plugin:event|listen' ? { err: 'denied' } : { ok: null };
    };
    // a fresh page: the bus of the other tests has subscribed already
    vi.resetModules();
    const fresh = (await import('./shell')).useShell;
    await fresh.getState().connect(REQ);
    expect(fresh.getState().tabs[0]).toMatchObject({ status: 'error', error: '事件通道初始化失败' });
    expect(names()).toEqual([]);
  });

  it('a "closed" that arrived before the answer stands', async () => {
    const { answer, done, id } = await openHeld();
    shell().patchTab(id, { status: 'closed' });
    answer.resolve({ state: 'connected' });
    await done;
    expect(shell().tabs[0].status).toBe('closed');
  });

  it('a tab closed while its session opens leaves no session behind', async () => {
    const { answer, done, id } = await openHeld();
    shell().closeTab(id);
    expect(names()).toEqual(['session_open', 'session_close']);
    answer.resolve({ state: 'connected' });
    await done;
    expect(names()).toEqual(['session_open', 'session_close', 'session_close']);
    expect(shell().tabs).toEqual([]);
  });

  it('opening the same request twice gives two tabs with their own ids', async () => {
    answers.session_open = async () => ({ state: 'connected' });
    const a = shell().connect(REQ);
    const b = shell().connect(REQ);
    for (const t of shell().tabs) shell().setPaneSize(t.id, 80, 24);
    await Promise.all([a, b]);
    const ids = sent.filter((c) => c.cmd === 'session_open').map((c) => c.args.req.id);
    expect(new Set(ids).size).toBe(2);
  });
});

describe('the pane size at the open', () => {
  const resizes = () => sent.filter((c) => c.cmd === 'session_resize').map((c) => [c.args.id, c.args.cols, c.args.rows]);

  // sizes the pane reports while the open is under way, and the resize that follows the open
  const cases: Array<[string, Array<[number, number]>, Array<[number, number]>]> = [
    ['a size reported while the session opened is sent once it is open', [[100, 30]], [[100, 30]]],
    ['an unchanged size is not sent again', [], []],
    ['a size that changed back is not sent', [[100, 30], [90, 20]], []],
  ];
  it.each(cases)('%s', async (_name, meanwhile, want) => {
    const { answer, done, id } = await openHeld(useShell, 90, 20);
    for (const [cols, rows] of meanwhile) shell().setPaneSize(id, cols, rows);
    expect(resizes()).toEqual([]);
    answer.resolve({ state: 'connected' });
    await done;
    expect(resizes()).toEqual(want.map(([cols, rows]) => [id, cols, rows]));
  });

  it('a pane that reported after the open gave up waiting gets its size once the session is open', async () => {
    vi.useFakeTimers();
    const answer = deferred<unknown>();
    answers.session_open = () => answer.promise;
    const done = shell().connect(REQ);
    const id = shell().tabs[0].id;
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent.find((c) => c.cmd === 'session_open')!.args.req).toMatchObject({ cols: 120, rows: 32 });
    shell().setPaneSize(id, 90, 20);
    answer.resolve({ state: 'connected' });
    await done;
    expect(resizes()).toEqual([[id, 90, 20]]);
  });

  it('a failed open sends no size', async () => {
    answers.session_open = async () => {
      throw '连接失败: 超时';
    };
    const done = shell().connect(REQ);
    const id = shell().tabs[0].id;
    shell().setPaneSize(id, 90, 20);
    await vi.waitFor(() => expect(names()).toContain('session_open'));
    shell().setPaneSize(id, 100, 30);
    await done;
    expect(resizes()).toEqual([]);
  });
});

describe('the request a tab was opened with', () => {
  // Each way a tab ends: the request, with its password, is held while the tab lives and
  // is dropped with it.
  const cases: Array<[string, 'connected' | 'failed' | 'opening', (s: ReturnType<typeof createShellStore>, id: string) => void]> = [
    ['a failed tab closed at once', 'failed', (s, id) => s.getState().requestClose(id)],
    ['a connected tab closed after the confirmation', 'connected', (s, id) => {
      s.getState().requestClose(id);
      s.getState().confirmClose({ kind: 'tab', id });
    }],
    ['a tab closed while its session still opens', 'opening', (s, id) => s.getState().closeTab(id)],
  ];
  it.each(cases)('%s', async (_name, outcome, close) => {
    const requests = new Map<string, ConnectRequest>();
    const store = createShellStore(requests);
    const { answer, done, id } = await openHeld(store);
    if (outcome === 'connected') answer.resolve({ state: 'connected' });
    if (outcome === 'failed') answer.reject('SSH 错误: 用户名或密码错误');
    if (outcome !== 'opening') await done;
    expect(requests.get(id)?.auth).toEqual({ kind: 'password', password: ' pw ' });
    close(store, id);
    expect(store.getState().tabs).toEqual([]);
    expect(requests.size).toBe(0);
    answer.resolve({ state: 'connected' });
    await done;
    expect(requests.size).toBe(0);
  });

  it('a password given for a reconnect replaces the held one and goes with the tab too', async () => {
    const requests = new Map<string, ConnectRequest>();
    const store = createShellStore(requests);
    answers.session_open = async () => {
      throw 'SSH 错误: 用户名或密码错误';
    };
    const done = store.getState().connect(REQ);
    const id = store.getState().tabs[0].id;
    store.getState().setPaneSize(id, 80, 24);
    await done;
    store.getState().reconnectWithSecret(id, 'second');
    expect(requests.get(id)?.auth).toEqual({ kind: 'password', password: 'second' });
    await vi.waitFor(() => expect(store.getState().tabs[0].status).toBe('error'));
    store.getState().closeTab(id);
    expect(requests.size).toBe(0);
  });
});

describe('onTabClosed', () => {
  it('names each tab that goes, however it went, until stopped', () => {
    const gone: string[] = [];
    const stop = onTabClosed((id) => gone.push(id));
    useShell.setState({ tabs: tabs('connected', 'closed', 'error'), activeId: 't0' });
    shell().closeTab('t1');
    shell().patchTab('t0', { title: 'x' });
    useShell.setState({ tabs: shell().tabs.filter((t) => t.id !== 't2') });
    stop();
    shell().closeTab('t0');
    expect(gone).toEqual(['t1', 't2']);
  });
});

describe('reconnect', () => {
  it('sends the same credentials again under the same id, at the last pane size', async () => {
    let n = 0;
    answers.session_open = async () => {
      if (n++ === 0) throw '连接失败: 超时';
      return { state: 'connected', hostKey: 'k' };
    };
    const done = shell().connect(REQ);
    const id = shell().tabs[0].id;
    shell().setPaneSize(id, 100, 30);
    await done;
    expect(shell().tabs[0].status).toBe('error');
    shell().reconnect(id);
    expect(shell().tabs[0]).toMatchObject({ status: 'connecting', error: undefined });
    await vi.waitFor(() => expect(shell().tabs[0].status).toBe('connected'));
    const opens = sent.filter((c) => c.cmd === 'session_open').map((c) => c.args.req);
    expect(opens[1]).toEqual(opens[0]);
    expect(names().filter((c) => c === 'profiles_list')).toEqual([]);
  });

  it('does nothing for an unknown tab', () => {
    shell().reconnect('nope');
    expect(names()).toEqual([]);
  });

  it('asks for the password only after the server refused it, and then sends the new one', async () => {
    const failures = ['连接失败: 超时', 'SSH 错误: 用户名或密码错误'];
    let n = 0;
    answers.session_open = async () => {
      if (n < failures.length) throw failures[n++];
      return { state: 'connected' };
    };
    const done = shell().connect(REQ);
    const id = shell().tabs[0].id;
    shell().setPaneSize(id, 80, 24);
    await done;
    expect(shell().secretNeeded(id)).toBeNull();
    shell().reconnect(id);
    await vi.waitFor(() => expect(shell().tabs[0].status).toBe('error'));
    expect(shell().secretNeeded(id)).toBe('password');
    shell().reconnectWithSecret(id, 'new pw');
    await vi.waitFor(() => expect(shell().tabs[0].status).toBe('connected'));
    const auths = sent.filter((c) => c.cmd === 'session_open').map((c) => c.args.req.auth.password);
    expect(auths).toEqual([' pw ', ' pw ', 'new pw']);
    expect(shell().secretNeeded(id)).toBeNull();
    expect(names()).not.toContain('credentials_set');
  });

  // What a failure of each login asks for before the next attempt: the engine's own texts.
  const KEY = { kind: 'key' as const, keyPath: '/k/id_ed25519_pass', passphrase: null };
  it.each([
    ['a refused password', 'password', REQ.auth, 'SSH 错误: 用户名或密码错误'],
    ['a key that needs a passphrase', 'passphrase', KEY, '连接失败: 私钥需要口令但未提供'],
    ['a wrong passphrase', 'passphrase', { ...KEY, passphrase: 'nope' }, '连接失败: 私钥口令错误: could not decrypt the key'],
    ['a key refused by the server', null, KEY, 'SSH 错误: 公钥认证被拒绝'],
    ['a key file that cannot be read', null, KEY, '连接失败: 读取私钥失败: No such file or directory'],
    ['a password tab failing with a passphrase text', null, REQ.auth, '连接失败: 私钥需要口令但未提供'],
    ['a key tab failing with the password text', null, KEY, 'SSH 错误: 用户名或密码错误'],
    ['a timeout', null, KEY, '连接失败: 超时'],
  ] as const)('after %s it asks for %s', async (_name, asked, auth, failure) => {
    answers.session_open = async () => {
      throw failure;
    };
    const done = shell().connect({ ...REQ, auth });
    const id = shell().tabs[0].id;
    shell().setPaneSize(id, 80, 24);
    await done;
    expect(shell().secretNeeded(id)).toBe(asked);
  });

  it('a passphrase given for a reconnect opens the same key file with it', async () => {
    const failures = ['连接失败: 私钥需要口令但未提供', '连接失败: 私钥口令错误: bad'];
    let n = 0;
    answers.session_open = async () => {
      if (n < failures.length) throw failures[n++];
      return { state: 'connected' };
    };
    const done = shell().connect({ ...REQ, auth: KEY });
    const id = shell().tabs[0].id;
    shell().setPaneSize(id, 80, 24);
    await done;
    shell().reconnectWithSecret(id, 'wrong');
    await vi.waitFor(() => expect(shell().tabs[0].status).toBe('error'));
    expect(shell().secretNeeded(id)).toBe('passphrase');
    shell().reconnectWithSecret(id, 'right');
    await vi.waitFor(() => expect(shell().tabs[0].status).toBe('connected'));
    expect(shell().secretNeeded(id)).toBeNull();
    const auths = sent.filter((c) => c.cmd === 'session_open').map((c) => c.args.req.auth);
    expect(auths).toEqual([
      { kind: 'key', keyPath: KEY.keyPath, passphrase: null },
      { kind: 'key', keyPath: KEY.keyPath, passphrase: 'wrong' },
      { kind: 'key', keyPath: KEY.keyPath, passphrase: 'right' },
    ]);
    expect(names()).not.toContain('credentials_set');
  });

  it('asks for nothing while the tab is connecting again', async () => {
    const held = deferred<unknown>();
    let n = 0;
    answers.session_open = () => (n++ === 0 ? Promise.reject('连接失败: 私钥需要口令但未提供') : held.promise);
    const done = shell().connect({ ...REQ, auth: KEY });
    const id = shell().tabs[0].id;
    shell().setPaneSize(id, 80, 24);
    await done;
    shell().reconnectWithSecret(id, 'p');
    expect(shell().secretNeeded(id)).toBeNull();
    held.resolve({ state: 'connected' });
  });
});

describe('closing by the user', () => {
  it.each(['closed', 'error', 'connecting'] as const)('a %s tab closes at once', (status) => {
    useShell.setState({ tabs: tabs(status), activeId: 't0' });
    shell().requestClose('t0');
    expect(shell().closeAsk).toBeNull();
    expect(shell().tabs).toEqual([]);
  });

  it('a connected tab waits for the confirmation, and only then ends its session', () => {
    useShell.setState({ tabs: tabs('connected', 'closed'), activeId: 't0' });
    shell().requestClose('t0');
    expect(shell().closeAsk).toEqual({ kind: 'tab', id: 't0' });
    expect(shell().tabs).toHaveLength(2);
    expect(names()).toEqual([]);
    shell().cancelClose();
    expect(shell().closeAsk).toBeNull();
    expect(shell().tabs).toHaveLength(2);
    shell().requestClose('t0');
    shell().confirmClose({ kind: 'tab', id: 't0' });
    expect(shell().tabs.map((t) => t.id)).toEqual(['t1']);
    expect(names()).toEqual(['session_close']);
  });

  it('quitting asks only while a session is connected', async () => {
    useShell.setState({ tabs: tabs('closed', 'error') });
    shell().requestQuit();
    expect(shell().closeAsk).toBeNull();
    await vi.waitFor(() => expect(names()).toEqual(['app_quit']));
    sent.length = 0;
    useShell.setState({ tabs: tabs('closed', 'connected') });
    shell().requestQuit();
    expect(shell().closeAsk).toEqual({ kind: 'quit' });
    await tick();
    expect(names()).toEqual([]);
    shell().confirmClose({ kind: 'quit' });
    await vi.waitFor(() => expect(names()).toEqual(['app_quit']));
  });
});

describe('closeTab', () => {
  const cases: Array<[string, Tab['status'][], number, string, string | null]> = [
    ['the active middle tab activates the one that followed', ['connected', 'connected', 'connected'], 1, 't1', 't2'],
    ['the active last tab activates the new last', ['connected', 'connected', 'connected'], 2, 't2', 't1'],
    ['the only tab leaves none active', ['connected'], 0, 't0', null],
    ['an inactive tab keeps the active one', ['connected', 'connected', 'connected'], 0, 't2', 't2'],
  ];
  it.each(cases)('%s', (_name, statuses, index, active, expected) => {
    useShell.setState({ tabs: tabs(...statuses), activeId: active });
    shell().closeTab(`t${index}`);
    expect(shell().activeId).toBe(expected);
    expect(shell().tabs.map((t) => t.id)).not.toContain(`t${index}`);
  });

  it('sends session_close only for tabs that are connected or connecting', () => {
    useShell.setState({ tabs: tabs('connected', 'connecting', 'closed', 'error'), activeId: 't0' });
    for (const id of ['t0', 't1', 't2', 't3']) shell().closeTab(id);
    expect(sent.filter((c) => c.cmd === 'session_close').map((c) => c.args.id)).toEqual(['t0', 't1']);
  });
});

describe('connectProfile', () => {
  const profile = (p: Partial<ProfileView>): ProfileView => ({
    id: 'p_1', name: '', group: '', groupName: '', host: 'h', port: 2222, user: 'root', auth: 'password', keyPath: null, hasSecret: false, ...p,
  });

  it('opens the dialog for a blank user and remembers nothing', async () => {
    await shell().connectProfile(profile({ user: '  ' }));
    expect(shell().dialogOpen).toBe(true);
    expect(readRecent()).toEqual([]);
    expect(shell().tabs).toEqual([]);
  });

  it('opens the dialog for a key profile without a key file, after remembering it', async () => {
    await shell().connectProfile(profile({ auth: 'key' }));
    expect(shell().dialogOpen).toBe(true);
    expect(readRecent()).toEqual(['p_1']);
  });

  it('connects a password profile with its stored secret, titled user@host when unnamed', async () => {
    answers.credential_get = async () => 's3cret ';
    answers.session_open = async () => ({ state: 'connected' });
    const done = shell().connectProfile(profile({ hasSecret: true }));
    await vi.waitFor(() => expect(shell().tabs.length).toBe(1));
    shell().setPaneSize(shell().tabs[0].id, 80, 24);
    await done;
    expect(shell().tabs[0]).toMatchObject({ title: 'root@h', profileId: 'p_1', port: 2222 });
    expect(sent.find((c) => c.cmd === 'session_open')!.args.req.auth).toEqual({ kind: 'password', password: 's3cret ' });
  });

  it.each([
    ['no stored secret', false, async () => 'x'],
    ['an empty secret', true, async () => ''],
    ['a failed read', true, async () => {
      throw 'boom';
    }],
  ])('opens the dialog for a password profile with %s', async (_n, hasSecret, read) => {
    answers.credential_get = read;
    await shell().connectProfile(profile({ hasSecret }));
    expect(shell().dialogOpen).toBe(true);
    expect(shell().tabs).toEqual([]);
  });

  it('a second click while the first is still opening opens nothing; once connected it opens another tab', async () => {
    const secret = deferred<unknown>();
    answers.credential_get = () => secret.promise;
    const open = deferred<unknown>();
    answers.session_open = () => open.promise;
    const p = profile({ hasSecret: true });
    const first = shell().connectProfile(p);
    // the second click comes while the stored password is being read, the third while the tab connects
    await shell().connectProfile(p);
    secret.resolve('pw');
    await vi.waitFor(() => expect(shell().tabs.length).toBe(1));
    await shell().connectProfile(p);
    expect(shell().tabs).toHaveLength(1);
    shell().setPaneSize(shell().tabs[0].id, 80, 24);
    open.resolve({ state: 'connected' });
    await first;
    expect(names().filter((c) => c === 'session_open')).toHaveLength(1);
    answers.credential_get = async () => 'pw';
    answers.session_open = async () => ({ state: 'connected' });
    const again = shell().connectProfile(p);
    await vi.waitFor(() => expect(shell().tabs.length).toBe(2));
    shell().setPaneSize(shell().tabs[1].id, 80, 24);
    await again;
  });

  it('uses a key profile\'s stored secret as the passphrase of its key', async () => {
    answers.credential_get = async () => 'phrase';
    answers.session_open = async () => ({ state: 'connected' });
    const done = shell().connectProfile(profile({ auth: 'key', keyPath: '~/.ssh/id_ed25519', hasSecret: true, name: 'db' }));
    await vi.waitFor(() => expect(shell().tabs.length).toBe(1));
    shell().setPaneSize(shell().tabs[0].id, 80, 24);
    await done;
    expect(sent.find((c) => c.cmd === 'session_open')!.args.req.auth).toEqual({ kind: 'key', keyPath: '~/.ssh/id_ed25519', passphrase: 'phrase' });
    expect(shell().tabs[0].title).toBe('db');
  });
});
