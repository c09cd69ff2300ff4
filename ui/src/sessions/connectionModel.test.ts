import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProfileView } from '../client/types';
import { installFakeHost, type HostCall } from '../state/fakeHost';
import { useShell, type DialogPreset } from '../state/shell';
import { ConnectionModel } from './connectionModel';

let sent: HostCall[];
// Answers of the back end by command; a function may hold its answer back or fail.
let answers: Record<string, (args: any) => Promise<unknown>>;

const view = (fields: Partial<ProfileView> = {}): ProfileView => ({
  id: 'p_1', name: 'web', group: '', groupName: '未分组', host: 'web.example', port: 22, user: 'deploy',
  auth: 'password', keyPath: null, hasSecret: false, ...fields,
});

beforeEach(() => {
  ({ sent, answers } = installFakeHost({
    profile_save: async (a) => view({ ...a.profile, id: a.profile.id || 'p_new' }),
    profiles_list: async () => useShell.getState().profiles,
    session_open: async () => ({ state: 'connected' }),
  }));
  useShell.setState({ tabs: [], activeId: null, paneSizes: {}, dialogOpen: true, dialogPreset: null, profiles: [] });
});
afterEach(() => {
  delete window.__pelkoInvoke;
});

const names = () => sent.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));
// the commands up to the session's open (the tab reloads the profiles once it is open)
const upToOpen = () => names().slice(0, names().indexOf('session_open') + 1);
const call = (cmd: string) => sent.find((c) => c.cmd === cmd)?.args;
const opened = () => call('session_open')?.req;

// The tab the submit asked for: its pane reports a size, so its session opens at once.
async function tabOpened() {
  await vi.waitFor(() => expect(useShell.getState().tabs).toHaveLength(1));
  useShell.getState().setPaneSize(useShell.getState().tabs[0].id, 80, 24);
  await vi.waitFor(() => expect(names()).toContain('session_open'));
}

function model(preset: DialogPreset | null, fields: Record<string, string | boolean> = {}) {
  const m = new ConnectionModel(preset);
  for (const [k, v] of Object.entries(fields)) m.set(k as never, v as never);
  return m;
}

describe('ConnectionModel', () => {
  it('shows the first broken rule and sends nothing', async () => {
    const m = model(null, { port: '70000' });
    await m.submit();
    expect(m.getState()).toMatchObject({ error: '请填写主机地址', busy: false, repeated: null });
    m.set('host', 'h');
    await m.submit();
    expect(m.getState().error).toBe('端口需在 1–65535 之间');
    expect(sent).toEqual([]);
  });

  it('keeps only the digits of the port', () => {
    const m = model(null, { port: '2a2-2０' });
    expect(m.getState().form.port).toBe('222');
  });

  it('saves a new connection, takes the id the store gave, and opens its tab', async () => {
    const m = model(null, { host: ' h.example ', password: 'pw', name: ' n ' });
    const states: boolean[] = [];
    m.subscribe(() => states.push(m.getState().busy));
    await m.submit();
    await tabOpened();
    expect(upToOpen()).toEqual(['profile_save', 'profiles_list', 'session_open']);
    expect(call('profile_save')).toMatchObject({ profile: { id: '', host: 'h.example', name: 'n' }, secret: 'pw' });
    expect(m.getState()).toMatchObject({ busy: true, error: null, form: { id: 'p_new' } });
    expect(states[0]).toBe(true);
    expect(opened()).toMatchObject({ host: 'h.example', user: 'root', auth: { kind: 'password', password: 'pw' } });
    expect(useShell.getState().tabs[0]).toMatchObject({ title: 'n', profileId: 'p_new' });
    expect(useShell.getState().dialogOpen).toBe(false);
  });

  it('ignores a second submit while the first one is under way', async () => {
    let release!: () => void;
    answers.profile_save = (a) => new Promise((r) => (release = () => r(view({ ...a.profile, id: 'p_new' }))));
    const m = model(null, { host: 'h', password: 'pw' });
    const first = m.submit();
    await m.submit();
    release();
    await first;
    await tabOpened();
    expect(names().filter((c) => c === 'profile_save')).toHaveLength(1);
  });

  it('a failed save shows its text and lets the user submit again', async () => {
    answers.profile_save = async () => {
      throw '加密失败';
    };
    const m = model(null, { host: 'h', password: 'pw' });
    await m.submit();
    expect(m.getState()).toMatchObject({ error: '加密失败', busy: false });
    expect(names()).not.toContain('session_open');
  });

  describe('an address that is saved already', () => {
    const edited = view({ id: 'p_a', host: 'a.example', hasSecret: true });
    const other = view({ id: 'p_b', name: 'b', host: 'WEB.example ', port: 22, hasSecret: true });
    // editing A with the address of B, no password typed, remember on
    const ask = async () => {
      useShell.setState({ profiles: [edited, other] });
      const m = model(edited, { host: 'web.example' });
      await m.submit();
      return m;
    };

    it('asks first and sends nothing until answered', async () => {
      const m = await ask();
      expect(m.getState().repeated).toMatchObject({ existing: { id: 'p_b' }, checked: { host: 'web.example', port: 22 } });
      expect(m.getState().busy).toBe(false);
      expect(sent).toEqual([]);
    });

    const cases: Array<[string, (m: ConnectionModel) => Promise<void>, string[], Record<string, unknown>]> = [
      ['"覆盖已有" saves into B, drops A and keeps B\'s password',
        (m) => m.overwrite(m.getState().repeated!), ['profile_save', 'profile_delete', 'profiles_list', 'credential_get', 'session_open'],
        { save: { id: 'p_b' }, secret: null, deleted: 'p_a', profileId: 'p_b' }],
      ['"仍然新建" saves A itself and deletes nothing',
        (m) => m.keepBoth(m.getState().repeated!), ['profile_save', 'profiles_list', 'credential_get', 'session_open'],
        { save: { id: 'p_a' }, secret: null, deleted: undefined, profileId: 'p_a' }],
    ];
    it.each(cases)('%s', async (_name, answer, commands, want) => {
      answers.credential_get = async (a) => `stored-${a.id}`;
      const m = await ask();
      await answer(m);
      await tabOpened();
      expect(m.getState().repeated).toBeNull();
      expect(upToOpen()).toEqual(commands);
      expect(call('profile_save')).toMatchObject({ profile: want.save, secret: want.secret });
      expect(call('profile_delete')?.id).toBe(want.deleted);
      expect(opened()).toMatchObject({ auth: { kind: 'password', password: `stored-${want.profileId}` } });
      expect(useShell.getState().tabs[0].profileId).toBe(want.profileId);
    });

    it('no answer leaves the form as it was', async () => {
      const m = await ask();
      const form = m.getState().form;
      m.dismiss();
      expect(m.getState()).toMatchObject({ repeated: null, busy: false, error: null });
      expect(m.getState().form).toBe(form);
      expect(sent).toEqual([]);
    });

    it('with saving off nothing is asked and nothing saved', async () => {
      answers.credential_get = async () => 'kept';
      useShell.setState({ profiles: [edited, other] });
      const m = model(edited, { host: 'web.example', save: false });
      await m.submit();
      await tabOpened();
      expect(upToOpen()).toEqual(['credential_get', 'session_open']);
      expect(opened()).toMatchObject({ auth: { password: 'kept' } });
    });
  });
});
