import { expect, it } from 'vitest';
import { acceleratorOf } from './hotkeyName';

const m = (code: string, mods = '') => ({
  code, ctrlKey: mods.includes('c'), altKey: mods.includes('a'), shiftKey: mods.includes('s'),
});
const cases: Array<[ReturnType<typeof m>, string | null]> = [
  [m('KeyT', 'ca'), 'Ctrl+Alt+T'],
  [m('KeyT', 'sac'), 'Ctrl+Alt+Shift+T'],
  [m('KeyT'), null],
  [m('KeyT', 's'), 'Shift+T'],
  [m('Digit1', 'as'), 'Alt+Shift+1'],
  [m('F12', 'cs'), 'Ctrl+Shift+F12'],
  [m('F5', 's'), 'Shift+F5'],
  [m('F24', 'c'), 'Ctrl+F24'],
  [m('Minus', 'c'), 'Ctrl+Minus'],
  [m('BracketLeft', 'ca'), 'Ctrl+Alt+BracketLeft'],
  [m('ArrowUp', 'c'), 'Ctrl+ArrowUp'],
  [m('Space', 'a'), 'Alt+Space'],
  [m('Enter', 'c'), null],
  [m('Tab', 'c'), null],
  [m('Numpad5', 'c'), null],
  [m('ControlLeft', 'c'), null],
  [m('AltRight', 'ca'), null],
  [m('ShiftLeft', 's'), null],
  [m('F123', 'c'), null],
  [m('Delete', 'c'), null],
];
it.each(cases)('%j gives %s', (e, accel) => {
  expect(acceleratorOf(e)).toBe(accel);
});
