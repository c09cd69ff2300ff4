import { describe, expect, it } from 'vitest';
import { readRecent, rememberRecent, RECENT_KEY } from './recent';
import { safeStorage } from './storage';

function store(initial?: string) {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(RECENT_KEY, initial);
  const s = safeStorage(() => ({
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  }) as unknown as Storage);
  return { s, data };
}

describe('recent connections', () => {
  const reads: Array<[string | undefined, string[]]> = [
    [undefined, []],
    ['not json', []],
    ['{"a":1}', []],
    ['[1, "p_2", null]', ['p_2']],
  ];
  it.each(reads)('reads %s as %j', (text, ids) => {
    expect(readRecent(store(text).s)).toEqual(ids);
  });

  it('drops the oldest of twelve and moves a known id to the front', () => {
    const ids = Array.from({ length: 12 }, (_, i) => `p_${i}`);
    const { s } = store(JSON.stringify(ids));
    rememberRecent('new', s);
    expect(readRecent(s)).toEqual(['new', ...ids.slice(0, 11)]);
    rememberRecent('p_5', s);
    expect(readRecent(s)).toEqual(['p_5', 'new', ...ids.slice(0, 11).filter((x) => x !== 'p_5')]);
  });

  it('ignores an empty id and a failing storage', () => {
    const { s, data } = store();
    rememberRecent('', s);
    expect(data.has(RECENT_KEY)).toBe(false);
    const failing = safeStorage(() => {
      throw new Error('no storage');
    });
    expect(() => rememberRecent('p_1', failing)).not.toThrow();
    expect(readRecent(failing)).toEqual([]);
  });
});
