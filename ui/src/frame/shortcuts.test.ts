import { describe, expect, it } from 'vitest';
import { cycleTarget, routeShortcut, type KeyLike } from './shortcuts';

const key = (code: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  code, key: code === 'Escape' ? 'Escape' : code.replace(/^Key/, '').toLowerCase(),
  ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods,
});

describe('page shortcuts', () => {
  const cases: Array<[string, KeyLike, boolean | 'covered', string | null, boolean]> = [
    ['Ctrl+T', key('KeyT', { ctrlKey: true }), false, 'newConnection', true],
    ['Meta+T', key('KeyT', { metaKey: true }), false, 'newConnection', true],
    ['Ctrl+W', key('KeyW', { ctrlKey: true }), false, 'closeTab', true],
    ['Ctrl+K', key('KeyK', { ctrlKey: true }), false, 'focusSearch', true],
    ['Ctrl+F', key('KeyF', { ctrlKey: true }), false, 'find', true],
    ['Ctrl+Tab', key('Tab', { ctrlKey: true }), false, 'cycleTab:1', true],
    ['Ctrl+Shift+Tab', key('Tab', { ctrlKey: true, shiftKey: true }), false, 'cycleTab:-1', true],
    ['Ctrl+Shift+T', key('KeyT', { ctrlKey: true, shiftKey: true }), false, null, false],
    ['Ctrl+Shift+W', key('KeyW', { ctrlKey: true, shiftKey: true }), false, null, false],
    ['Ctrl+Shift+K', key('KeyK', { ctrlKey: true, shiftKey: true }), false, null, false],
    ['Ctrl+Shift+F', key('KeyF', { ctrlKey: true, shiftKey: true }), false, null, false],
    ['T alone', key('KeyT'), false, null, false],
    ['Ctrl+C', key('KeyC', { ctrlKey: true }), false, null, false],
    ['Esc with dialog', key('Escape'), true, 'closeDialog', false],
    ['Esc without dialog', key('Escape'), false, null, false],
    ['Esc with a question over the dialog', key('Escape'), 'covered', null, false],
    // layout-independent: a French AZERTY "A" key press reports code KeyQ
    ['Ctrl on code KeyT with another key value', { ...key('KeyT', { ctrlKey: true }), key: 'z' }, false, 'newConnection', true],
  ];
  it.each(cases)('%s', (_n, e, dialog, action, prevent) => {
    const r = routeShortcut(e, { dialogOpen: dialog !== false, dialogCovered: dialog === 'covered' });
    const name = r.action ? (r.action.kind === 'cycleTab' ? `cycleTab:${r.action.step}` : r.action.kind) : null;
    expect([name, r.prevent]).toEqual([action, prevent]);
  });
});

describe('tab cycling', () => {
  const cases: Array<[string[], string | null, 1 | -1, string | null]> = [
    [['a'], 'a', 1, null],
    [[], null, 1, null],
    [['a', 'b', 'c'], 'c', 1, 'a'],
    [['a', 'b', 'c'], 'a', -1, 'c'],
    [['a', 'b', 'c'], 'a', 1, 'b'],
    [['a', 'b'], null, 1, 'a'],
  ];
  it.each(cases)('%j from %s step %s', (ids, active, step, out) => {
    expect(cycleTarget(ids, active, step)).toBe(out);
  });
});
