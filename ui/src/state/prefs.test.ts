import { describe, expect, it } from 'vitest';
import { createPrefsStore, DEFAULT_PREFS, PREFS_KEY, readStoredPrefs } from './prefs';
import type { SafeStorage } from './storage';

function memory(initial: Record<string, string> = {}, failWrites = false) {
  const data = new Map(Object.entries(initial));
  const writes: string[] = [];
  const store: SafeStorage = {
    get: (k) => data.get(k) ?? null,
    set: (k, v) => {
      writes.push(v);
      if (!failWrites) data.set(k, v);
    },
    remove: (k) => void data.delete(k),
  };
  return { store, data, writes };
}

const stored = (state: unknown, version: unknown = 0) => JSON.stringify({ state, version });

describe('stored preferences are checked when read', () => {
  const cases: Array<[string, string | null, Partial<typeof DEFAULT_PREFS>]> = [
    ['nothing stored', null, {}],
    ['not JSON', '{oops', {}],
    ['other version', stored({ fontSize: 16 }, 1), {}],
    ['no numeric version', JSON.stringify({ state: { fontSize: 16 }, version: '7' }), { fontSize: 16 }],
    ['state not an object', stored([1, 2]), {}],
    ['valid values', stored({ theme: 'dark', fontSize: 20, highlight: false, sidebarWidth: 300 }), { theme: 'dark', fontSize: 20, highlight: false, sidebarWidth: 300 }],
    ['font size as text', stored({ fontSize: 'x' }), {}],
    ['font size out of range', stored({ fontSize: 40 }), {}],
    ['font size NaN-like', stored({ fontSize: null }), {}],
    ['font size not whole', stored({ fontSize: 13.7 }), {}],
    ['font size at the limits', stored({ fontSize: 24, sidebarWidth: 208 }), { fontSize: 24, sidebarWidth: 208 }],
    ['unknown theme', stored({ theme: 'blue' }), {}],
    ['switch as text', stored({ cursorBlink: 'false', completion: 0 }), {}],
    ['sidebar width too small', stored({ sidebarWidth: 100 }), {}],
  ];
  it.each(cases)('%s', (_name, text, expected) => {
    const { store } = memory(text === null ? {} : { [PREFS_KEY]: text });
    const prefs = createPrefsStore(store).getState();
    const data = Object.fromEntries(Object.keys(DEFAULT_PREFS).map((k) => [k, (prefs as any)[k]]));
    expect(data).toEqual({ ...DEFAULT_PREFS, ...expected });
    expect(Number.isFinite(prefs.fontSize)).toBe(true);
  });

  it('keeps unknown keys but never lets a stored key replace an operation', () => {
    expect(readStoredPrefs(stored({ extra: [1], setTheme: 'x', bumpFont: 1 }))).toEqual({ extra: [1] });
    const { store } = memory({ [PREFS_KEY]: stored({ setFontSize: 'boom' }) });
    const prefs = createPrefsStore(store);
    prefs.getState().setFontSize(15);
    expect(prefs.getState().fontSize).toBe(15);
  });
});

describe('writing preferences', () => {
  it('writes nothing at start and the whole set after each change, unknown keys included', () => {
    const { store, data, writes } = memory({ [PREFS_KEY]: stored({ fontSize: 20, extra: 'kept' }) });
    const prefs = createPrefsStore(store);
    expect(writes).toEqual([]);
    prefs.getState().bumpFont(1);
    expect(data.get(PREFS_KEY)).toBe(
      '{"state":{"theme":"system","fontSize":21,"highlight":true,"cursorBlink":true,"sidebarWidth":268,' +
        '"completion":true,"historyRecord":true,"extra":"kept"},"version":0}',
    );
    expect(JSON.parse(data.get(PREFS_KEY)!)).toEqual({
      state: { ...DEFAULT_PREFS, fontSize: 21, extra: 'kept' },
      version: 0,
    });
  });

  it('overwrites a value of another version at the first change', () => {
    const { store, data } = memory({ [PREFS_KEY]: stored({ fontSize: 20 }, 1) });
    const prefs = createPrefsStore(store);
    expect(prefs.getState().fontSize).toBe(13);
    prefs.getState().setHighlight(false);
    expect(JSON.parse(data.get(PREFS_KEY)!)).toEqual({ state: { ...DEFAULT_PREFS, highlight: false }, version: 0 });
  });

  it('keeps a change in the running page when storage refuses to write', () => {
    const { store } = memory({}, true);
    const prefs = createPrefsStore(store);
    expect(() => prefs.getState().setTheme('light')).not.toThrow();
    expect(prefs.getState().theme).toBe('light');
  });
});

describe('setters keep values in their limits', () => {
  const font: Array<[number, number]> = [[8.6, 9], [30, 24], [12.5, 13], [9, 9], [24, 24], [-5, 9]];
  it.each(font)('setFontSize(%s) gives %s', (input, out) => {
    const prefs = createPrefsStore(memory().store);
    prefs.getState().setFontSize(input);
    expect(prefs.getState().fontSize).toBe(out);
  });

  it('bumpFont stops at the limits and ignores non-numbers', () => {
    const prefs = createPrefsStore(memory().store);
    prefs.getState().setFontSize(9);
    prefs.getState().bumpFont(-1);
    expect(prefs.getState().fontSize).toBe(9);
    prefs.getState().setFontSize(Number.NaN);
    expect(prefs.getState().fontSize).toBe(9);
  });

  const widths: Array<[number, number]> = [[100, 208], [500, 420], [300.5, 300.5]];
  it.each(widths)('setSidebarWidth(%s) gives %s', (input, out) => {
    const prefs = createPrefsStore(memory().store);
    prefs.getState().setSidebarWidth(input);
    expect(prefs.getState().sidebarWidth).toBe(out);
  });
});
