import { expect, it } from 'vitest';
import { resolveTheme } from './theme';

const cases: Array<[Parameters<typeof resolveTheme>[0], boolean | null, string]> = [
  ['dark', false, 'dark'], ['dark', true, 'dark'], ['light', true, 'light'], ['light', null, 'light'],
  ['system', true, 'dark'], ['system', false, 'light'], ['system', null, 'dark'],
];
it.each(cases)('%s with system dark=%s gives %s', (pref, sys, out) => {
  expect(resolveTheme(pref, sys)).toBe(out);
});
