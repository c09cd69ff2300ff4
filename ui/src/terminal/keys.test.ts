import { describe, expect, it } from 'vitest';
import { routeTermKey, type KeyLike } from './keys';

const key = (code: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods,
});
const ctrl = { ctrlKey: true };
const ctrlShift = { ctrlKey: true, shiftKey: true };

const shell = { hasSelection: false, fullScreen: false };
const selected = { hasSelection: true, fullScreen: false };
const program = { hasSelection: false, fullScreen: true };
const programSelected = { hasSelection: true, fullScreen: true };

describe('terminal keys', () => {
  it.each([
    [key('KeyF', ctrl), shell, 'find'],
    [key('KeyF', ctrlShift), shell, 'widget'],
    [key('KeyF', { metaKey: true }), shell, 'find'],
    [key('KeyT', ctrl), shell, 'window'],
    [key('KeyW', ctrl), shell, 'window'],
    [key('KeyK', ctrl), shell, 'window'],
    [key('Tab', ctrl), shell, 'window'],
    [key('Tab', ctrlShift), shell, 'window'],
    [key('KeyV', ctrlShift), shell, 'paste'],
    [key('KeyV', ctrl), shell, 'widget'],
    [key('KeyC', ctrlShift), selected, 'copy'],
    [key('KeyC', ctrlShift), shell, 'widget'],
    [key('KeyC', ctrl), selected, 'copyDeselect'],
    [key('KeyC', ctrl), shell, 'widget'],
    [key('KeyK', ctrlShift), shell, 'clear'],
    [key('Equal', ctrl), shell, 'fontUp'],
    [key('Equal', ctrlShift), shell, 'fontUp'],
    [key('NumpadAdd', ctrl), shell, 'fontUp'],
    [key('Minus', ctrl), shell, 'fontDown'],
    [key('NumpadSubtract', ctrlShift), shell, 'fontDown'],
    [key('Digit0', ctrl), shell, 'fontReset'],
    [key('KeyA', ctrl), shell, 'widget'],
    [key('KeyC'), selected, 'widget'],
    [key('KeyF'), shell, 'widget'],
    [key('Tab'), shell, 'widget'],
    // a full-screen program gets the window's four keys as its own
    [key('KeyW', ctrl), program, 'widget'],
    [key('KeyK', ctrl), program, 'widget'],
    [key('KeyT', ctrl), program, 'widget'],
    [key('KeyF', ctrl), program, 'widget'],
    [key('KeyF', { metaKey: true }), program, 'widget'],
    // the rest keeps its meaning there
    [key('Tab', ctrl), program, 'window'],
    [key('Tab', ctrlShift), program, 'window'],
    [key('KeyK', ctrlShift), program, 'clear'],
    [key('KeyV', ctrlShift), program, 'paste'],
    [key('KeyC', ctrl), programSelected, 'copyDeselect'],
    [key('KeyC', ctrlShift), programSelected, 'copy'],
    [key('KeyC', ctrl), program, 'widget'],
    [key('Equal', ctrl), program, 'fontUp'],
  ])('%j (%j): %s', (e, state, action) => {
    expect(routeTermKey(e, state)).toBe(action);
  });
});
