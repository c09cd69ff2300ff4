import { beforeEach, describe, expect, it, vi } from 'vitest';

// A back end whose answers the test releases one by one.
interface Pending {
  cmd: string;
  args: unknown[];
  resolve(v: unknown): void;
  reject(e: unknown): void;
}
const pending: Pending[] = [];
const hold = (cmd: string) => (...args: unknown[]) =>
  new Promise((resolve, reject) => pending.push({ cmd, args, resolve, reject }));

vi.mock('../client/backend', () => ({
  backend: {
    sftpHome: hold('sftpHome'),
    sftpList: hold('sftpList'),
    sftpMkdir: hold('sftpMkdir'),
    sftpRename: hold('sftpRename'),
    sftpRemove: hold('sftpRemove'),
    sftpUpload: hold('sftpUpload'),
    sftpUploadDir: hold('sftpUploadDir'),
    sftpDownload: hold('sftpDownload'),
    sftpCancel: hold('sftpCancel'),
    localList: hold('localList'),
    localStat: hold('localStat'),
    sessionClose: async () => null,
  },
}));

const { useFiles, emptyListing } = await import('./files');
const { useShell } = await import('./shell');

const tick = () => new Promise((r) => setTimeout(r, 0));
async function answer(cmd: string, value: unknown, fail = false) {
  await tick();
  const i = pending.findIndex((p) => p.cmd === cmd);
  if (i < 0) throw new Error(`no pending ${cmd}; have ${pending.map((p) => p.cmd).join(',')}`);
  const [p] = pending.splice(i, 1);
  if (fail) p.reject(value);
  else p.resolve(value);
  await tick();
  return p;
}
const entry = (name: string, isDir = false) => ({
  name, path: `/h/${name}`, isDir, isSymlink: false, size: 10, perms: null, mtime: 0,
});

beforeEach(() => {
  pending.length = 0;
  useFiles.setState({ remote: {}, local: emptyListing(), transfers: [], wide: false, pane: 'info' });
  useShell.setState({ tabs: [{ id: 's1', title: 't', host: 'h', port: 22, user: 'u', status: 'connected', cols: 80, rows: 24 }] });
});

describe('remote listings', () => {
  it('lists the login folder first, "~/x" under it, and keeps "~user" as typed', async () => {
    const s = useFiles.getState();
    const first = s.loadRemote('s1');
    await answer('sftpHome', '/home/u');
    expect((await answer('sftpList', [entry('a')])).args).toEqual(['s1', '/home/u']);
    await first;
    expect(useFiles.getState().remote.s1).toMatchObject({ path: '/home/u', loaded: true, loading: false });

    const nav = s.navRemote('s1', '~/logs');
    await answer('sftpHome', '/home/u');
    expect((await answer('sftpList', [])).args[1]).toBe('/home/u/logs');
    await nav;

    const other = s.navRemote('s1', '~root');
    expect((await answer('sftpList', [])).args[1]).toBe('~root');
    await other;
  });

  it('showing the pane during a navigation does not replace it by the login folder', async () => {
    const s = useFiles.getState();
    const nav = s.navRemote('s1', '/var/log');
    void s.loadRemote('s1');
    await answer('sftpList', [entry('syslog')]);
    await nav;
    expect(pending).toHaveLength(0);
    expect(useFiles.getState().remote.s1.path).toBe('/var/log');
  });

  it('drops an answer that is older than the latest request', async () => {
    const s = useFiles.getState();
    useFiles.setState({ remote: { s1: { ...emptyListing(), path: '/h', loaded: true } } });
    const slow = s.navRemote('s1', '/slow');
    const fast = s.navRemote('s1', '/fast');
    await tick();
    const [slowCall, fastCall] = pending.splice(0, 2);
    fastCall.resolve([entry('f')]);
    await fast;
    slowCall.resolve([entry('s')]);
    await slow;
    expect(useFiles.getState().remote.s1.path).toBe('/fast');
    expect(useFiles.getState().remote.s1.entries.map((e) => e.name)).toEqual(['f']);
  });

  it('keeps the old folder on failure and forgets a closed session even mid-request', async () => {
    const s = useFiles.getState();
    useFiles.setState({ remote: { s1: { ...emptyListing(), path: '/h', entries: [entry('a')], loaded: true } } });
    const bad = s.navRemote('s1', '/nope');
    await answer('sftpList', 'SSH 错误: 读取目录失败: no such file', true);
    await bad;
    expect(useFiles.getState().remote.s1).toMatchObject({ path: '/h', error: 'SSH 错误: 读取目录失败: no such file' });
    expect(useFiles.getState().remote.s1.entries).toHaveLength(1);

    const late = s.loadRemote('s1', '/h');
    s.forgetSession('s1');
    await answer('sftpList', []);
    await late;
    expect(useFiles.getState().remote.s1).toBeUndefined();
  });

  it('closing the tab drops its listing, and an answer still on its way with it', async () => {
    const s = useFiles.getState();
    useShell.setState({ tabs: [...useShell.getState().tabs, { id: 's2', title: 't', host: 'h', port: 22, user: 'u', status: 'connected', cols: 80, rows: 24 }] });
    useFiles.setState({ remote: { s2: { ...emptyListing(), path: '/keep', loaded: true } } });
    const late = s.navRemote('s1', '/h');
    await tick();
    useShell.getState().closeTab('s1');
    expect(useFiles.getState().remote.s1).toBeUndefined();
    await answer('sftpList', [entry('a')]);
    await late;
    expect(useFiles.getState().remote.s1).toBeUndefined();
    expect(useFiles.getState().remote.s2.path).toBe('/keep');
  });

  it.each(['a/b', '.', '..'])('refuses to create or rename to %j without calling the server', async (name) => {
    const s = useFiles.getState();
    useFiles.setState({ remote: { s1: { ...emptyListing(), path: '/h', loaded: true } } });
    await expect(s.mkdirRemote('s1', name)).rejects.toMatch(/名称/);
    await expect(s.renameRemote('s1', entry('x'), name)).rejects.toMatch(/名称/);
    expect(pending).toHaveLength(0);
  });
});

describe('transfers', () => {
  it('records an upload, applies progress to it alone, and relists only the folder still shown', async () => {
    const s = useFiles.getState();
    useFiles.setState({ remote: { s1: { ...emptyListing(), path: '/h', loaded: true } } });
    const up = s.upload('s1', '/tmp/x/data.bin');
    await answer('localStat', { isDir: false });
    await answer('sftpUpload', null);
    // the folder is still shown: listed again
    expect((await answer('sftpList', [])).args).toEqual(['s1', '/h']);
    await up;
    const [t] = useFiles.getState().transfers;
    expect(t).toMatchObject({ name: 'data.bin', dir: 'up', state: 'done', remote: '/h/data.bin', local: '/tmp/x/data.bin' });
    expect(t.task).toMatch(/^t[0-9a-z]+\d+$/);

    // moved elsewhere meanwhile: no relist
    const up2 = s.upload('s1', '/tmp/x/two');
    await answer('localStat', { isDir: true });
    useFiles.setState({ remote: { s1: { ...emptyListing(), path: '/other', loaded: true } } });
    await answer('sftpUploadDir', null);
    await up2;
    expect(pending).toHaveLength(0);

    // the session has closed meanwhile: no relist either
    const up3 = s.upload('s1', '/tmp/x/three');
    await answer('localStat', { isDir: false });
    useShell.setState({ tabs: [{ ...useShell.getState().tabs[0], status: 'closed' }] });
    await answer('sftpUpload', null);
    await up3;
    expect(pending).toHaveLength(0);
    expect(useFiles.getState().transfers.map((x) => x.state)).toEqual(['done', 'done', 'done']);
  });

  it('progress changes one record and keeps the list of the others as they were', () => {
    const base = { dir: 'down' as const, state: 'running' as const, remote: '/r', local: '/l', sessionId: 's1', name: 'n' };
    const others = Array.from({ length: 3000 }, (_, i) => ({ ...base, task: `t${i}`, done: 0, total: 100 }));
    useFiles.setState({ transfers: others });
    const before = useFiles.getState().transfers;
    useFiles.getState().applyProgress({ task: 't7', name: 'n', dir: 'down', done: 50, total: 0 });
    const after = useFiles.getState().transfers;
    expect(after[7]).toMatchObject({ done: 50, total: 100 });
    expect(after.filter((t, i) => t !== before[i])).toHaveLength(1);
    useFiles.getState().applyProgress({ task: 'unknown', name: 'n', dir: 'down', done: 1, total: 1 });
    expect(useFiles.getState().transfers).toBe(after);
  });

  it('a cancelled transfer ends as "cancel", a failed one as "error"', async () => {
    const s = useFiles.getState();
    const d1 = s.download('s1', entry('a'), '/tmp/a');
    await answer('sftpDownload', '已取消', true);
    await d1;
    const d2 = s.download('s1', entry('b'), '/tmp/b');
    await answer('sftpDownload', '创建本地文件失败: denied', true);
    await d2;
    expect(useFiles.getState().transfers.map((t) => [t.name, t.state, t.error])).toEqual([
      ['b', 'error', '创建本地文件失败: denied'],
      ['a', 'cancel', '已取消'],
    ]);
    s.clearDone();
    expect(useFiles.getState().transfers).toEqual([]);
  });

  it('a cancel that came before the back end knew the transfer is asked again with its first progress', async () => {
    const s = useFiles.getState();
    const d = s.download('s1', entry('a'), '/tmp/a');
    await tick();
    const task = useFiles.getState().transfers[0].task;
    s.cancelTransfer(task);
    await answer('sftpCancel', false);
    s.applyProgress({ task, name: 'a', dir: 'down', done: 1, total: 10 });
    expect((await answer('sftpCancel', true)).args).toEqual([task]);
    s.applyProgress({ task, name: 'a', dir: 'down', done: 2, total: 10 });
    await tick();
    expect(pending.map((p) => p.cmd)).toEqual(['sftpDownload']);
    await answer('sftpDownload', '已取消', true);
    await d;
    expect(useFiles.getState().transfers[0].state).toBe('cancel');
  });

  it('a download without a target goes into the local folder under a safe name', async () => {
    const s = useFiles.getState();
    useFiles.setState({ local: { ...emptyListing(), path: '/home/me/dl', loaded: true } });
    const d = s.download('s1', { ...entry('x'), name: '../../.bashrc' });
    const call = await answer('sftpDownload', null);
    expect(call.args[2]).toBe('/home/me/dl/.._.._.bashrc');
    // the folder shown is the target's: listed again
    await answer('localList', { path: '/home/me/dl', parent: '/home/me', entries: [] });
    await d;
  });
});

describe('local listing', () => {
  it('goes up through the parent the back end named and expands "~"', async () => {
    const s = useFiles.getState();
    const first = s.loadLocal();
    expect((await answer('localList', { path: '/home/me', parent: '/home', entries: [] })).args).toEqual([null]);
    await first;
    const up = s.upLocal();
    expect((await answer('localList', { path: '/home', parent: '/', entries: [] })).args).toEqual(['/home']);
    await up;
    const home = s.navLocal('~/docs');
    await answer('localList', { path: '/home/me', parent: '/home', entries: [] });
    expect((await answer('localList', { path: '/home/me/docs', parent: '/home/me', entries: [] })).args).toEqual([
      '/home/me/docs',
    ]);
    await home;
    useFiles.setState({ local: { ...useFiles.getState().local, path: '/', parent: null } });
    const top = s.upLocal();
    expect((await answer('localList', { path: '/', parent: null, entries: [] })).args).toEqual(['/']);
    await top;
  });
});
