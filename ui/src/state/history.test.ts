import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: Array<[string, unknown[]]> = [];
const lists: Record<string, unknown> = {};
vi.mock('../client/backend', () => ({
  backend: {
    historyList: (scope: string | null, limit: number) => {
      calls.push(['list', [scope, limit]]);
      const v = lists[scope ?? '*'];
      return v instanceof Error ? Promise.reject(v) : Promise.resolve(v ?? []);
    },
    historyAdd: (scope: string, cmd: string) => (calls.push(['add', [scope, cmd]]), Promise.reject(new Error('x'))),
    historyClear: (scope: string) => (calls.push(['clear', [scope]]), Promise.resolve(null)),
    historyDelete: (scope: string, cmd: string) => (calls.push(['delete', [scope, cmd]]), Promise.resolve(null)),
  },
}));

const { useHistoryCache } = await import('./history');
const S = 'pelko@127.0.0.1:22';
const e = (cmd: string, scope = S, count = 1) => ({ cmd, scope, at: 1, count });
const h = () => useHistoryCache.getState();

beforeEach(() => {
  calls.length = 0;
  for (const k of Object.keys(lists)) delete lists[k];
  useHistoryCache.setState({ byScope: {}, loaded: {} });
});

describe('HistoryCache', () => {
  it('loads a scope once: its own entries, then other scopes’ commands not already listed', async () => {
    lists[S] = [e('ls'), e('make')];
    lists['*'] = [e('ls', 'x@y:22'), e('top', 'x@y:22')];
    await h().load(S);
    expect(h().entries(S).map((x) => x.cmd)).toEqual(['ls', 'make', 'top']);
    expect(calls).toEqual([
      ['list', [S, 300]],
      ['list', [null, 300]],
    ]);
    await h().load(S);
    expect(calls).toHaveLength(2);
    await h().load(S, true);
    expect(calls).toHaveLength(4);
  });

  it('a scope without history gets the newest of all scopes; a failure counts as empty', async () => {
    lists[S] = new Error('boom');
    lists['*'] = [e('uptime', 'x@y:22')];
    await h().load(S);
    expect(h().entries(S).map((x) => x.cmd)).toEqual(['uptime']);
  });

  it('ignores an empty scope', async () => {
    await h().load('');
    h().add('', 'ls');
    expect(calls).toEqual([]);
  });

  it('adds at the front, counts repeats, and tells the back end without waiting', () => {
    h().add(S, 'ls');
    h().add(S, 'pwd');
    h().add(S, 'ls');
    const list = h().entries(S);
    expect(list.map((x) => [x.cmd, x.count])).toEqual([
      ['ls', 2],
      ['pwd', 1],
    ]);
    expect(list[0].scope).toBe(S);
    expect(calls.filter(([k]) => k === 'add')).toHaveLength(3);
  });

  it.each(['mysql -uroot -p', 'export API_KEY=x', " curl -H 'Authorization: Bearer x'", ' ls', '  '])(
    'does not record %j',
    (cmd) => {
      h().add(S, cmd);
      expect(h().entries(S)).toEqual([]);
      expect(calls).toEqual([]);
    },
  );

  it('keeps at most 500 entries per scope', () => {
    for (let i = 0; i < 505; i++) h().add(S, `echo ${i}`);
    expect(h().entries(S)).toHaveLength(500);
    expect(h().entries(S)[0].cmd).toBe('echo 504');
  });

  it('clear and remove change the page at once and tell the back end', () => {
    h().add(S, 'a');
    h().add(S, 'b');
    h().remove(S, 'a');
    expect(h().entries(S).map((x) => x.cmd)).toEqual(['b']);
    h().clear(S);
    expect(h().entries(S)).toEqual([]);
    expect(calls.slice(-2)).toEqual([
      ['delete', [S, 'a']],
      ['clear', [S]],
    ]);
  });
});
