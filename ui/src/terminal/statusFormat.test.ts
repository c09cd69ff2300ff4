import { describe, expect, it } from 'vitest';
import { formatElapsed, memoryUse, shortOsName } from './statusFormat';
import { formatBytes } from '../util/bytes';

describe('connected time', () => {
  const at = 1_700_000_000_000;
  it.each([
    [0, '0s'],
    [42_000, '42s'],
    [59_999, '59s'],
    [60_000, '1m00s'],
    [307_000, '5m07s'],
    [3_599_000, '59m59s'],
    [3_600_000, '1h00m'],
    [7_500_000, '2h05m'],
    [-5_000, '0s'],
  ])('%i ms read %s', (ms, text) => {
    expect(formatElapsed(at, at + ms)).toBe(text);
  });

  it('is 0s without a connection time', () => {
    expect(formatElapsed(undefined, at)).toBe('0s');
  });
});

describe('short OS name', () => {
  it.each([
    ['Ubuntu 22.04.3 LTS', 'Ubuntu 22.04'],
    ['Debian GNU/Linux 12 (bookworm)', 'Debian GNU/Linux'],
    ['CentOS Linux 7 (Core)', 'CentOS Linux'],
    ['Rocky  9.3.1', 'Rocky 9.3'],
    ['lts (x) LTS', 'Linux'],
    ['', 'Linux'],
    ['   ', 'Linux'],
    ['Alpine', 'Alpine'],
  ])('%j shows %j', (os, short) => {
    expect(shortOsName(os)).toBe(short);
  });
});

describe('memory use', () => {
  it.each([
    [8_000_000, 2_000_000, 75],
    [1000, 1000, 0],
    [3, 1, 67],
    [0, 0, null],
    [-1, 0, null],
    [null, 5, null],
    [5, undefined, null],
  ])('%j total, %j available: %j', (total, avail, pct) => {
    expect(memoryUse(total as number, avail as number)).toBe(pct);
  });
});

describe('receive rate', () => {
  it('3,000 bytes in a second read 2.9 KB', () => {
    expect(`↓ ${formatBytes(3000)}/s`).toBe('↓ 2.9 KB/s');
  });
});
