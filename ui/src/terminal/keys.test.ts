import { describe, expect, it } from 'vitest';
import { routeTermKey, type KeyLike } from './keys';

const key = (code: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods,
});
const ctrl = { ctrlKey: true };
const ctrlShift = { ctrlKey: true, shiftKey: true };

describe('terminal keys', () => {
  it.each([
    [key('KeyF', ctrl), false, 'find'],
    [key('KeyF', ctrlShift), false, 'widget'],
    [key('KeyF', { metaKey: true }), false, 'find'],
    [key('KeyT', ctrl), false, 'window'],
    [key('KeyW', ctrl), false, 'window'],
    [key('KeyK', ctrl), false, 'window'],
    [key('Tab', ctrl), false, 'window'],
    [key('Tab', ctrlShift), false, 'window'],
    [key('KeyV', ctrlShift), false, 'paste'],
    [key('KeyV', ctrl), false, 'widget'],
    [key('KeyC', ctrlShift), true, 'copy'],
    [key('KeyC', ctrlShift), false, 'widget'],
    [key('KeyC', ctrl), true, 'copy'],
    [key('KeyC', ctrl), false, 'widget'],
    [key('KeyK', ctrlShift), false, 'clear'],
    [key('Equal', ctrl), false, 'fontUp'],
    [key('Equal', ctrlShift), false, 'fontUp'],
    [key('NumpadAdd', ctrl), false, 'fontUp'],
    [key('Minus', ctrl), false, 'fontDown'],
    [key('NumpadSubtract', ctrlShift), false, 'fontDown'],
    [key('Digit0', ctrl), false, 'fontReset'],
    [key('KeyA', ctrl), false, 'widget'],
    [key('KeyC'), true, 'widget'],
    [key('KeyF'), false, 'widget'],
    [key('Tab'), false, 'widget'],
  ])('%j (selection %s): %s', (e, sel, action) => {
    expect(routeTermKey(e, sel)).toBe(action);
  });
});
