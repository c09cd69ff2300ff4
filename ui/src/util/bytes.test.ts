import { expect, it } from 'vitest';
import { formatBytes } from './bytes';

const cases: Array<[unknown, string]> = [
  [Number.NaN, '0 B'], [Infinity, '0 B'], ['12', '0 B'], [0, '0 B'], [-5, '0 B'],
  [0.4, '0 B'], [1, '1 B'], [1023.4, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
  [1024 * 1024 - 1, '1024.0 KB'], [1024 * 1024, '1.00 MB'], [5.5 * 1024 * 1024, '5.50 MB'],
  [1024 ** 3, '1.00 GB'], [3 * 1024 ** 4, '3072.00 GB'],
];
it.each(cases)('formatBytes(%s) = %s', (v, text) => {
  expect(formatBytes(v)).toBe(text);
});
