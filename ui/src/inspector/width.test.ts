import { expect, it } from 'vitest';
import { clampWidth, storedWidth, widthKey } from './width';
import { storedRatio } from '../files/Splitter';
import type { SafeStorage } from '../state/storage';

const store = (value: string | null): SafeStorage => ({ get: () => value, set() {}, remove() {} });

it('keeps 360 px for the terminals and never goes under 240 px', () => {
  expect(clampWidth(500, 700)).toBe(340);
  expect(clampWidth(500, 1200)).toBe(500);
  expect(clampWidth(100, 1200)).toBe(240);
  expect(clampWidth(400, 500)).toBe(240);
});

it.each([
  [null, 0],
  ['180', 0],
  ['abc', 0],
  ['', 0],
  ['500', 340],
  ['300', 300],
  ['240', 240],
])('a stored %j in a 700 px work area gives %s', (text, width) => {
  expect(storedWidth('pelko.inspW', 700, store(text))).toBe(width);
});

it('the two-column file view has its own key', () => {
  expect(widthKey(false)).toBe('pelko.inspW');
  expect(widthKey(true)).toBe('pelko.inspWideW');
});

it.each([
  [null, 0.5],
  ['0.9', 0.5],
  ['abc', 0.5],
  ['0.2', 0.2],
  ['0.8', 0.8],
  ['0.35', 0.35],
  ['0.19', 0.5],
])('a stored split of %j reads as %s', (text, ratio) => {
  expect(storedRatio(text)).toBe(ratio);
});
