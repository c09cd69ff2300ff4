import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: Array<[string, unknown[]]> = [];
const lists: Record<string, unknown> = {};
// The store's answer to `history_add`: kept (true), refused (false), or a failure.
let storeAnswer: (cmd: string) => Promise<unknown>;
vi.mock('../client/backend', () => ({
  backend: {
    historyList: (scope: string | null, limit: number) => {
      calls.push(['list', [scope, limit]]);
      const v = lists[scope ?? '*'];
      return v instanceof Error ? Promise.reject(v) : Promise.resolve(v ?? []);
    },
    historyAdd: (scope: string, cmd: string) => (calls.push(['add', [scope, cmd]]), storeAnswer(cmd)),
    historyClear: (scope: string) => (calls.push(['clear', [scope]]), Promise.resolve(null)),
    historyDelete: (scope: string, cmd: string) => (calls.push(['delete', [scope, cmd]]), Promise.resolve(null)),
  },
}));

const { useHistoryCache } = await import('./history');
const S = 'pelko@127.0.0.1:22';
const e = (cmd: string, scope = S, count = 1) => ({ cmd, scope, at: 1, count });
const h = () => useHistoryCache.getState();

function deferred() {
  let resolve!: (v: unknown) => void;
  const promise = new Promise<unknown>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  calls.length = 0;
  storeAnswer = async () => true;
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
    await h().add('', 'ls');
    expect(calls).toEqual([]);
  });

  it('adds at the front once the store kept it, and counts repeats', async () => {
    await h().add(S, 'ls');
    await h().add(S, 'pwd');
    await h().add(S, 'ls');
    const list = h().entries(S);
    expect(list.map((x) => [x.cmd, x.count])).toEqual([
      ['ls', 2],
      ['pwd', 1],
    ]);
    expect(list[0].scope).toBe(S);
    expect(calls.filter(([k]) => k === 'add')).toHaveLength(3);
  });

  it('shows nothing before the store has answered', async () => {
    const answer = deferred();
    storeAnswer = () => answer.promise;
    const adding = h().add(S, 'make');
    expect(h().entries(S)).toEqual([]);
    answer.resolve(true);
    await adding;
    expect(h().entries(S).map((x) => x.cmd)).toEqual(['make']);
  });

  // The store counts a command's length in UTF-8 bytes: 1366 × "中" is 4098 bytes, too long
  // to keep, though only 1366 UTF-16 units.
  const LONG_CJK = '中'.repeat(1366);
  it.each([
    ['refused: too long in bytes', LONG_CJK, async () => false],
    ['refused: a secret', 'export API_KEY=x', async () => false],
    ['failed to take', 'ls', async () => Promise.reject(new Error('store unavailable'))],
    ['answered with something else', 'ls', async () => 'true'],
  ])('keeps out a command the store %s', async (_how, cmd, answer) => {
    storeAnswer = answer;
    await h().add(S, cmd);
    expect(calls).toEqual([['add', [S, cmd]]]);
    expect(h().entries(S)).toEqual([]);
  });

  it('an answer that comes after a clear or a remove of its command brings nothing back', async () => {
    const answers: Record<string, ReturnType<typeof deferred>> = {};
    storeAnswer = (cmd) => (answers[cmd] = deferred()).promise;
    const a = h().add(S, 'a');
    const b = h().add(S, 'b');
    const c = h().add(S, 'c');
    h().remove(S, 'a');
    answers.a.resolve(true);
    answers.b.resolve(true);
    await Promise.all([a, b]);
    expect(h().entries(S).map((x) => x.cmd)).toEqual(['b']);
    h().clear(S);
    answers.c.resolve(true);
    await c;
    expect(h().entries(S)).toEqual([]);
    storeAnswer = async () => true;
    await h().add(S, 'a');
    expect(h().entries(S).map((x) => x.cmd)).toEqual(['a']);
  });

  it('keeps at most 500 entries per scope', async () => {
    for (let i = 0; i < 505; i++) await h().add(S, `echo ${i}`);
    expect(h().entries(S)).toHaveLength(500);
    expect(h().entries(S)[0].cmd).toBe('echo 504');
  });

  it('clear and remove change the page at once and tell the back end', async () => {
    await h().add(S, 'a');
    await h().add(S, 'b');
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
