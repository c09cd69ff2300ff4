import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateStatus } from '../client/types';

// The back end and the host events are replaced by controllable stand-ins.
const api = vi.hoisted(() => ({
  appVersion: vi.fn(),
  updateCheck: vi.fn(),
  updateDownload: vi.fn(),
  updateInstall: vi.fn(),
  appQuit: vi.fn(),
}));
const events = vi.hoisted(() => ({
  handlers: new Map<string, (e: { payload: unknown }) => void>(),
  stops: 0,
  fail: null as string | null,
}));
vi.mock('../client/backend', () => ({ backend: api }));
vi.mock('../client/bridge', async (orig) => ({
  ...(await orig<typeof import('../client/bridge')>()),
  listen: async (name: string, handler: (e: { payload: unknown }) => void) => {
    if (events.fail) throw events.fail;
    events.handlers.set(name, handler);
    return () => {
      events.stops++;
      events.handlers.delete(name);
    };
  },
}));

const { useUpdate, QUIT_DELAY_MS } = await import('./update');

const status = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  current: '0.7.3', latest: '0.8.0', available: true, notes: '', pubDate: '', size: 2048,
  url: 'https://h/dl/setup%20v2.exe?sig=1', sha256: 'ab', source: 'https://h/latest.json', ...over,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const initial = useUpdate.getState();
beforeEach(() => {
  useUpdate.setState({ ...initial }, true);
  for (const fn of Object.values(api)) fn.mockReset();
  api.appQuit.mockResolvedValue(null);
  events.handlers.clear();
  events.stops = 0;
  events.fail = null;
});
afterEach(() => vi.useRealTimers());

describe('checks', () => {
  it('a visible check keeps the earlier status while it waits', async () => {
    useUpdate.setState({ info: status({ source: 'https://old/x' }), phase: 'latest', open: true });
    const answer = deferred<UpdateStatus>();
    api.updateCheck.mockReturnValue(answer.promise);
    const run = useUpdate.getState().checkNow();
    expect(useUpdate.getState()).toMatchObject({ phase: 'checking', open: true, info: { source: 'https://old/x' } });
    expect(api.updateCheck).toHaveBeenCalledWith(null);
    answer.resolve(status({ available: false }));
    await run;
    expect(useUpdate.getState()).toMatchObject({ phase: 'latest', info: { available: false } });
  });

  it('an answer that arrives after the dialog was closed changes nothing', async () => {
    const answer = deferred<UpdateStatus>();
    api.updateCheck.mockReturnValue(answer.promise);
    const run = useUpdate.getState().checkNow();
    useUpdate.getState().close();
    answer.resolve(status());
    await run;
    expect(useUpdate.getState()).toMatchObject({ open: false, phase: 'idle', info: null });
  });

  it('only the latest visible check is answered', async () => {
    const first = deferred<UpdateStatus>();
    api.updateCheck.mockReturnValueOnce(first.promise).mockResolvedValueOnce(status({ available: false }));
    const a = useUpdate.getState().checkNow();
    await useUpdate.getState().checkNow();
    first.reject('网络不可达：x');
    await a;
    expect(useUpdate.getState()).toMatchObject({ phase: 'latest', error: null });
  });

  it('the silent check opens the dialog only for a newer version and never shows a failure', async () => {
    api.updateCheck.mockResolvedValueOnce(status({ available: false })).mockRejectedValueOnce('网络不可达：x');
    await useUpdate.getState().checkSilently();
    await useUpdate.getState().checkSilently();
    expect(useUpdate.getState()).toMatchObject({ open: false, phase: 'idle', info: null, error: null });
    api.updateCheck.mockResolvedValueOnce(status());
    await useUpdate.getState().checkSilently();
    expect(useUpdate.getState()).toMatchObject({ open: true, phase: 'available', info: { latest: '0.8.0' } });
  });

  it('neither check replaces a running download', async () => {
    useUpdate.setState({ open: true, phase: 'downloading', info: status() });
    const answer = deferred<UpdateStatus>();
    api.updateCheck.mockReturnValue(answer.promise);
    await useUpdate.getState().checkNow();
    expect(api.updateCheck).not.toHaveBeenCalled();
    expect(useUpdate.getState().phase).toBe('downloading');
    // Started before the download, answered during it.
    useUpdate.setState({ phase: 'available' });
    const silent = useUpdate.getState().checkSilently();
    useUpdate.setState({ phase: 'downloading' });
    answer.resolve(status({ latest: '0.9.0' }));
    await silent;
    expect(useUpdate.getState()).toMatchObject({ phase: 'downloading', info: { latest: '0.8.0' } });
  });

  it('close does nothing while busy', () => {
    for (const phase of ['downloading', 'installing'] as const) {
      useUpdate.setState({ open: true, phase, info: status() });
      useUpdate.getState().close();
      expect(useUpdate.getState()).toMatchObject({ open: true, phase });
    }
    useUpdate.setState({ phase: 'error', error: 'x' });
    useUpdate.getState().close();
    expect(useUpdate.getState()).toMatchObject({ open: false, phase: 'idle', error: null, info: null });
  });
});

describe('download and install', () => {
  it('downloads with the decoded name, follows progress, installs, then quits after the delay', async () => {
    vi.useFakeTimers();
    useUpdate.setState({ open: true, phase: 'available', info: status() });
    const download = deferred<string>();
    api.updateDownload.mockReturnValue(download.promise);
    api.updateInstall.mockResolvedValue(null);
    const run = useUpdate.getState().downloadAndInstall();
    await vi.waitFor(() => expect(api.updateDownload).toHaveBeenCalled());
    expect(api.updateDownload).toHaveBeenCalledWith('https://h/dl/setup%20v2.exe?sig=1', 'setup v2.exe', 'ab');
    expect(useUpdate.getState()).toMatchObject({ phase: 'downloading', done: 0, total: 2048 });
    events.handlers.get('update:progress')!({ payload: { done: 700, total: 0 } });
    expect(useUpdate.getState()).toMatchObject({ done: 700, total: 0 });
    download.resolve('/data/updates/setup v2.exe');
    await run;
    expect(events.stops).toBe(1);
    expect(events.handlers.has('update:progress')).toBe(false);
    expect(api.updateInstall).toHaveBeenCalledWith('/data/updates/setup v2.exe');
    expect(useUpdate.getState().phase).toBe('installing');
    vi.advanceTimersByTime(QUIT_DELAY_MS - 1);
    expect(api.appQuit).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(api.appQuit).toHaveBeenCalledTimes(1);
  });

  const failures: Array<[string, () => void, string]> = [
    ['the download fails', () => api.updateDownload.mockRejectedValue('校验失败，文件已删除。\n期望 ab\n实际 cd'), '校验失败，文件已删除。\n期望 ab\n实际 cd'],
    ['the launch fails', () => {
      api.updateDownload.mockResolvedValue('/u/setup.exe');
      api.updateInstall.mockRejectedValue('无法启动安装程序：Exec format error');
    }, '无法启动安装程序：Exec format error'],
    ['the progress subscription fails', () => { events.fail = 'no events'; }, 'no events'],
  ];
  it.each(failures)('%s: error phase with the text, the status kept, nothing left subscribed, no quit', async (_n, arrange, text) => {
    vi.useFakeTimers();
    arrange();
    useUpdate.setState({ open: true, phase: 'available', info: status() });
    await useUpdate.getState().downloadAndInstall();
    expect(useUpdate.getState()).toMatchObject({ phase: 'error', error: text, info: { url: status().url } });
    expect(events.handlers.size).toBe(0);
    vi.advanceTimersByTime(QUIT_DELAY_MS * 4);
    expect(api.appQuit).not.toHaveBeenCalled();
  });

  it('a malformed escape in the address fails before anything is downloaded', async () => {
    useUpdate.setState({ open: true, phase: 'available', info: status({ url: 'https://h/%E0%A4%A' }) });
    await useUpdate.getState().downloadAndInstall();
    expect(useUpdate.getState()).toMatchObject({ phase: 'error', error: 'URI malformed' });
    expect(api.updateDownload).not.toHaveBeenCalled();
    expect(events.handlers.size).toBe(0);
  });

  it('does nothing without a status', async () => {
    await useUpdate.getState().downloadAndInstall();
    expect(useUpdate.getState().phase).toBe('idle');
    expect(api.updateDownload).not.toHaveBeenCalled();
  });
});
