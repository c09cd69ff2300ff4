import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from './backend';
import { failureText, invoke, listen, onDragDrop } from './bridge';
import { decodeBase64, decodeLenient } from './base64';
import { createSessionBus } from './sessionBus';
import { openRequest } from './openRequest';
import type { ConnectRequest } from './types';

type Answer = { ok?: unknown; err?: unknown };
let sent: Array<{ cmd: string; args: any }>;
let answer: (cmd: string, args: any) => Answer;

beforeEach(() => {
  sent = [];
  answer = (cmd) => ({ ok: cmd === 'plugin:event|listen' ? sent.length : null });
  window.__pelkoInvoke = async (cmd, args) => {
    sent.push({ cmd, args });
    return answer(cmd, args);
  };
});
afterEach(() => {
  delete window.__pelkoInvoke;
  delete window.webkit;
});

const REQ = {
  id: 's1', host: 'h', port: 22, user: 'u', auth: { kind: 'key' as const, keyPath: '/k', passphrase: null }, cols: 120, rows: 32,
};
const PROFILE = { id: '', name: 'n', group: '', host: 'h', port: 22, user: 'u', auth: 'password' as const, keyPath: null };

describe('the back-end client sends each command with its argument object', () => {
  const cases: Array<[string, () => Promise<unknown>, string, unknown]> = [
    ['ping', () => backend.ping(), 'app_ping', {}],
    ['localList()', () => backend.localList(), 'local_list', { path: null }],
    ['updateCheck()', () => backend.updateCheck(), 'update_check', { url: null }],
    ['historyList(scope)', () => backend.historyList('u@h:22'), 'history_list', { scope: 'u@h:22', limit: 300 }],
    ['historyClear()', () => backend.historyClear(), 'history_clear', { scope: null }],
    ['sessionWrite bytes', () => backend.sessionWrite('s1', new Uint8Array([0, 104, 255])), 'session_write', { id: 's1', bytes: [0, 104, 255] }],
    ['completion without cwd', () => backend.sessionCompleteRemote('s1', 'ls /e', 5), 'session_complete_remote', { id: 's1', line: 'ls /e', cursor: 5, cwd: null }],
    ['settingsPatch', () => backend.settingsPatch({ autoCheckUpdate: false }), 'settings_patch', { patch: { autoCheckUpdate: false } }],
    ['hotkeySet', () => backend.hotkeySet('Ctrl+Alt+T'), 'hotkey_set', { accel: 'Ctrl+Alt+T' }],
    ['sessionsExport', () => backend.sessionsExport('/x.json', null, false, 'json'), 'sessions_export', { path: '/x.json', ids: null, includeSecret: false, format: 'json' }],
    ['sessionOpen', () => backend.sessionOpen(REQ), 'session_open', { req: REQ }],
    ['sessionResize', () => backend.sessionResize('s1', 100, 30), 'session_resize', { id: 's1', cols: 100, rows: 30 }],
    ['sessionClose', () => backend.sessionClose('s1'), 'session_close', { id: 's1' }],
    ['sessionSysinfo', () => backend.sessionSysinfo('s1'), 'session_sysinfo', { id: 's1' }],
    ['completion with cwd', () => backend.sessionCompleteRemote('s1', 'cd d', 4, '/srv'), 'session_complete_remote', { id: 's1', line: 'cd d', cursor: 4, cwd: '/srv' }],
    ['sftpList', () => backend.sftpList('s1', '/etc'), 'sftp_list', { id: 's1', path: '/etc' }],
    ['sftpHome', () => backend.sftpHome('s1'), 'sftp_home', { id: 's1' }],
    ['sftpMkdir', () => backend.sftpMkdir('s1', '/tmp/n'), 'sftp_mkdir', { id: 's1', path: '/tmp/n' }],
    ['sftpRemove', () => backend.sftpRemove('s1', '/tmp/n', true), 'sftp_remove', { id: 's1', path: '/tmp/n', isDir: true }],
    ['sftpRename', () => backend.sftpRename('s1', '/a', '/b'), 'sftp_rename', { id: 's1', from: '/a', to: '/b' }],
    ['sftpCancel', () => backend.sftpCancel('t1'), 'sftp_cancel', { task: 't1' }],
    ['sftpDownload', () => backend.sftpDownload('s1', '/r', '/l', 't1'), 'sftp_download', { id: 's1', remote: '/r', local: '/l', task: 't1' }],
    ['sftpUpload', () => backend.sftpUpload('s1', '/l', '/r', 't1'), 'sftp_upload', { id: 's1', local: '/l', remote: '/r', task: 't1' }],
    ['sftpUploadDir', () => backend.sftpUploadDir('s1', '/l', '/r', 't1'), 'sftp_upload_dir', { id: 's1', local: '/l', remote: '/r', task: 't1' }],
    ['localList(path)', () => backend.localList('/home/u'), 'local_list', { path: '/home/u' }],
    ['localStat', () => backend.localStat('/home/u/a'), 'local_stat', { path: '/home/u/a' }],
    ['profiles', () => backend.profiles(), 'profiles_list', {}],
    ['profileSave', () => backend.profileSave(PROFILE, null), 'profile_save', { profile: PROFILE, secret: null }],
    ['profileDelete', () => backend.profileDelete('p1'), 'profile_delete', { id: 'p1' }],
    ['sessionsScan', () => backend.sessionsScan('/x.xts'), 'sessions_scan', { path: '/x.xts' }],
    ['sessionsImport', () => backend.sessionsImport('/x.xts', 'skip'), 'sessions_import', { path: '/x.xts', mode: 'skip' }],
    ['xshellLocalDir', () => backend.xshellLocalDir(), 'xshell_local_dir', {}],
    ['credentialGet', () => backend.credentialGet('p1'), 'credential_get', { id: 'p1' }],
    ['credentialsSet', () => backend.credentialsSet(['p1', 'p2'], 'pw'), 'credentials_set', { ids: ['p1', 'p2'], secret: 'pw' }],
    ['hostKeyForget', () => backend.hostKeyForget('h', 2222), 'host_key_forget', { host: 'h', port: 2222 }],
    ['historyAdd', () => backend.historyAdd('u@h:22', 'ls'), 'history_add', { scope: 'u@h:22', cmd: 'ls' }],
    ['historyList()', () => backend.historyList(), 'history_list', { scope: null, limit: 300 }],
    ['historyClear(scope)', () => backend.historyClear('u@h:22'), 'history_clear', { scope: 'u@h:22' }],
    ['historyDelete', () => backend.historyDelete('u@h:22', 'ls'), 'history_delete', { scope: 'u@h:22', cmd: 'ls' }],
    ['settingsGet', () => backend.settingsGet(), 'settings_get', {}],
    ['appVersion', () => backend.appVersion(), 'app_version', {}],
    ['updateDownload', () => backend.updateDownload('https://u/x.exe', 'x.exe', null), 'update_download', { url: 'https://u/x.exe', fileName: 'x.exe', sha256: null }],
    ['updateInstall', () => backend.updateInstall('/d/x.exe'), 'update_install', { path: '/d/x.exe' }],
    ['openExternal', () => backend.openExternal('https://example.com'), 'open_external', { url: 'https://example.com' }],
    ['appQuit', () => backend.appQuit(), 'app_quit', {}],
  ];
  it.each(cases)('%s', async (_n, run, cmd, args) => {
    await run();
    expect(sent).toEqual([{ cmd, args }]);
    expect(JSON.stringify(sent[0].args)).toBe(JSON.stringify(args));
  });

  it('has the 41 operations of the page, each covered above', () => {
    expect(Object.keys(backend)).toHaveLength(41);
    const covered = new Set(cases.map(([, run]) => /backend\.(\w+)/.exec(String(run))![1]));
    expect(Object.keys(backend).filter((op) => !covered.has(op))).toEqual([]);
  });
});

describe('bridge', () => {
  it('hands failures over as plain texts, whatever the host rejected with', async () => {
    const reasons: Array<[unknown, string]> = [
      ['会话不存在: s1', '会话不存在: s1'],
      [new Error('boom'), 'boom'],
      [{ message: 'from object' }, 'from object'],
      [42, '42'],
    ];
    for (const [reason, text] of reasons) {
      answer = () => ({ err: reason });
      await expect(invoke('x')).rejects.toBe(text);
      expect(failureText(reason)).toBe(text);
    }
  });

  it('prefers the native message handler and passes its results through', async () => {
    const post = vi.fn(async (m: { cmd: string }) => (m.cmd === 'app_ping' ? 'pong' : undefined));
    window.webkit = { messageHandlers: { pelko: { postMessage: post } } };
    await expect(backend.ping()).resolves.toBe('pong');
    await expect(invoke('session_close', { id: 'a' })).resolves.toBeNull();
    expect(post).toHaveBeenCalledWith({ cmd: 'app_ping', args: {} });
    expect(sent).toEqual([]);
  });

  it('delivers one host event to every listener of that name, then stops after unlisten', async () => {
    const got: string[] = [];
    const stopA = await listen<string>('tray:new-connection', (e) => got.push(`a:${e.payload}`));
    const stopB = await listen<string>('tray:new-connection', (e) => got.push(`b:${e.payload}`));
    window.__pelkoEvent!('tray:new-connection', 1);
    window.__pelkoEvent!('other', 2);
    stopA();
    stopA();
    window.__pelkoEvent!('tray:new-connection', 3);
    stopB();
    window.__pelkoEvent!('tray:new-connection', 4);
    expect(got).toEqual(['a:1', 'b:1', 'b:3']);
    const unlistens = sent.filter((s) => s.cmd === 'plugin:event|unlisten');
    expect(unlistens).toHaveLength(2);
    expect(unlistens[0].args.event).toBe('tray:new-connection');
  });

  it('hands events sent together on one by one, in order, past a failing one and malformed entries', async () => {
    const bus = createSessionBus();
    const log: string[] = [];
    bus.subscribeSession('a', { onData: (b, seq) => log.push(`a${seq}:${b.length}`), onState: (st) => log.push(`a:${st}`) });
    bus.subscribeSession('b', { onData: (_b, seq) => log.push(`b${seq}`) });
    await bus.ensure();
    const tray: unknown[] = [];
    await listen('tray:new-connection', (e) => tray.push(e.payload));
    // whatever wraps the single-event entry (the window tests' probes) sees each event
    const inner = window.__pelkoEvent!;
    const wrapped: string[] = [];
    window.__pelkoEvent = (name, payload) => {
      wrapped.push(name);
      inner(name, payload);
      if (name === 'tray:new-connection') throw new Error('probe failed');
    };
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const ev = (id: string, seq: number) => ['session_event', { type: 'data', id, seq, bytes: 'aGk=' }];
    try {
      window.__pelkoEvents!(JSON.parse(JSON.stringify([
        ev('a', 1), ev('b', 1), 'not a pair', [7, 'no name'], ev('a', 2), ['tray:new-connection', null],
        ev('b', 2), ['session_event', { type: 'state', id: 'a', state: 'closed' }], ev('a', 3),
      ])));
      window.__pelkoEvents!({ not: 'a list' });
    } finally {
      window.__pelkoEvent = inner;
      quiet.mockRestore();
    }
    expect(log).toEqual(['a1:2', 'b1', 'a2:2', 'b2', 'a:closed', 'a3:2']);
    expect(tray).toEqual([null]);
    expect(wrapped).toHaveLength(7);
  });

  it('rejects a subscription the host refuses and keeps no listener for it', async () => {
    answer = (cmd) => (cmd === 'plugin:event|listen' ? { err: 'Command plugin:event|listen not allowed by ACL' } : { ok: null });
    const handler = vi.fn();
    await expect(listen('update:progress', handler)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    window.__pelkoEvent!('update:progress', null);
    expect(handler).not.toHaveBeenCalled();
  });

  it('turns the window\'s drag-and-drop events into one stream', async () => {
    const events: unknown[] = [];
    const stop = await onDragDrop((e) => events.push(e));
    window.__pelkoEvent!('pelko://drag-enter', { paths: ['/a'], position: { x: 1, y: 2 } });
    window.__pelkoEvent!('pelko://drag-over', { position: { x: 3, y: 4 } });
    window.__pelkoEvent!('pelko://drag-drop', { paths: ['/a', '/b'], position: { x: 5, y: 6 } });
    window.__pelkoEvent!('pelko://drag-leave', null);
    stop();
    window.__pelkoEvent!('pelko://drag-leave', null);
    expect(events).toEqual([
      { type: 'enter', paths: ['/a'], position: { x: 1, y: 2 } },
      { type: 'over', position: { x: 3, y: 4 } },
      { type: 'drop', paths: ['/a', '/b'], position: { x: 5, y: 6 } },
      { type: 'leave' },
    ]);
  });
});

describe('Base64 output', () => {
  const cases: Array<[string, number[]]> = [
    ['', []],
    ['aA==', [104]],
    ['aGk=', [104, 105]],
    ['aGkh', [104, 105, 33]],
    ['/+8A', [255, 239, 0]],
    ['5Lit5paH', [0xe4, 0xb8, 0xad, 0xe6, 0x96, 0x87]],
  ];
  it.each(cases)('%s', (text, bytes) => {
    for (const decode of [decodeBase64, decodeLenient]) {
      const out = decode(text);
      expect(Array.from(out)).toEqual(bytes);
      expect(out.length).toBe(Math.floor((text.length * 3) / 4) - (text.match(/=*$/)![0].length));
    }
  });
});

describe('session bus', () => {
  const data = (id: string, seq: number, bytes: string) => ({ type: 'data', id, seq, bytes });

  async function busWithHost() {
    let deliver: (payload: unknown) => void = () => undefined;
    const listenFn = vi.fn(async (_e: string, h: (e: { event: string; payload: unknown }) => void) => {
      deliver = (payload) => h({ event: 'session_event', payload });
      return () => undefined;
    });
    const bus = createSessionBus(listenFn as never);
    return { bus, listenFn, send: (p: unknown) => deliver(p) };
  }

  it('fans events out by session in subscription order and decodes data once', async () => {
    const { bus, listenFn, send } = await busWithHost();
    const log: string[] = [];
    const seen: Uint8Array[] = [];
    const offA = bus.subscribeSession('s1', {
      onData: (b, seq) => {
        seen.push(b);
        log.push(`pane:${seq}:${b.length}`);
      },
      onState: (s) => log.push(`pane:${s}`),
      onError: (m) => log.push(`pane!${m}`),
    });
    bus.subscribeSession('s1', { onData: (b, seq) => (seen.push(b), log.push(`status:${seq}`)) });
    await bus.ensure();
    send({ type: 'state', id: 's1', state: 'connected' });
    send(data('s1', 1, 'aGk='));
    send(data('s1', 2, ''));
    send(data('other', 1, 'aGk='));
    send({ type: 'error', id: 's1', message: 'SSH 错误: x' });
    expect(log).toEqual(['pane:connected', 'pane:1:2', 'status:1', 'pane:2:0', 'status:2', 'pane!SSH 错误: x']);
    expect(seen[0]).toBe(seen[1]);
    expect(listenFn).toHaveBeenCalledTimes(1);
    offA();
    expect(bus.listenerCount('s1')).toBe(1);
  });

  it('drops the empty listener set and delivers only later events to a later subscriber', async () => {
    const { bus, send } = await busWithHost();
    const off = bus.subscribeSession('s2', {});
    off();
    expect(bus.listenerCount('s2')).toBe(0);
    send(data('s2', 1, 'aGk='));
    const got: number[] = [];
    bus.subscribeSession('s2', { onData: (_b, seq) => got.push(seq) });
    send(data('s2', 2, 'aGk='));
    expect(got).toEqual([2]);
  });

  it('keeps a held session\'s events for the listener that takes over, in order, and nothing after a drop', async () => {
    const { bus, send } = await busWithHost();
    await bus.ensure();
    const held = bus.holdSession('s3');
    send({ type: 'state', id: 's3', state: 'connected' });
    send(data('s3', 1, 'aGk='));
    send({ type: 'error', id: 's3', message: 'x' });
    const log: string[] = [];
    const pane = {
      onData: (b: Uint8Array, seq: number) => log.push(`data:${seq}:${b.length}`),
      onState: (s: string) => log.push(`state:${s}`),
      onError: (m: string) => log.push(`error:${m}`),
    };
    bus.subscribeSession('s3', pane);
    held.drainInto(pane);
    send(data('s3', 2, 'aGk='));
    expect(log).toEqual(['state:connected', 'data:1:2', 'error:x', 'data:2:2']);
    expect(bus.listenerCount('s3')).toBe(1);

    const dropped = bus.holdSession('s4');
    send(data('s4', 1, 'aGk='));
    dropped.drop();
    expect(bus.listenerCount('s4')).toBe(0);
  });

  it('tries to subscribe again after a failed registration', async () => {
    let fail = true;
    const listenFn = vi.fn(async () => {
      if (fail) throw 'refused';
      return () => undefined;
    });
    const bus = createSessionBus(listenFn as never);
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(bus.ensure()).rejects.toBe('refused');
    expect(err.mock.calls[0][0]).toBe('[bus] 订阅 session_event 失败');
    fail = false;
    await expect(bus.ensure()).resolves.toBeTypeOf('function');
    await bus.ensure();
    expect(listenFn).toHaveBeenCalledTimes(2);
    err.mockRestore();
  });
});

describe('open request', () => {
  const base = { title: '生产 <b>', host: 'db.example', port: 2222, user: 'root', profileId: 'p_1' };
  const cases: Array<[string, ConnectRequest['auth'], unknown]> = [
    ['password', { kind: 'password', password: 'pw' }, { kind: 'password', password: 'pw' }],
    ['key without passphrase', { kind: 'key', keyPath: '/k' }, { kind: 'key', keyPath: '/k', passphrase: null }],
    ['key with passphrase', { kind: 'key', keyPath: '/k', passphrase: 'ph' }, { kind: 'key', keyPath: '/k', passphrase: 'ph' }],
  ];
  it.each(cases)('%s: exactly the seven keys, in the order sent', (_n, auth, sentAuth) => {
    const req = openRequest('s9', { ...base, auth }, 100, 40);
    expect(JSON.stringify(req)).toBe(
      JSON.stringify({ id: 's9', host: 'db.example', port: 2222, user: 'root', auth: sentAuth, cols: 100, rows: 40 }),
    );
  });
});
