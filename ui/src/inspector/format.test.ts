import { describe, expect, it } from 'vitest';
import { cpuText, kibText, loadCell, osCode, osColor, shellName, uptimeText, usage, usageTone } from './format';

describe('kibText', () => {
  it.each([
    [16 * 1024 * 1024, '16G'],
    [10 * 1024 * 1024, '10G'],
    [7.6 * 1024 * 1024, '7.6G'],
    [1024 * 1024, '1.0G'],
    [512 * 1024, '512M'],
    [0, '1M'],
    [100, '1M'],
  ])('%s KiB → %s', (kib, text) => expect(kibText(kib)).toBe(text));
});

describe('uptimeText', () => {
  it.each([
    [null, '—'],
    [86400 + 3600 + 60, '1 天 1 小时'],
    [3660, '1 小时 1 分'],
    [59, '0 分钟'],
    [0, '0 分钟'],
    [3 * 86400 + 59, '3 天 0 小时'],
  ])('%s s → %s', (s, text) => expect(uptimeText(s)).toBe(text));
});

describe('cpuText', () => {
  it.each([
    ['Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz', 12, 'Intel Core i7-8700 ×12'],
    ['AMD EPYC 7B12 64-Core Processor', null, 'AMD EPYC 7B12 64-Core'],
    ['Intel(R) Xeon(R) Platinum 8269CY CPU @ 2.50GHz', 0, 'Intel Xeon Platinum 8269CY'],
    ['Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz', 56, 'Intel Xeon CPU E5-2680 v4 … ×56'],
    ['intel(tm) cpu@2GHz', 2, 'intel ×2'],
    ['  ARMv8   Processor  ', 4, 'ARMv8 ×4'],
    ['', 4, '4 核'],
    ['', 0, '—'],
    ['', null, '—'],
  ])('%s / %s → %s', (model, cores, text) => expect(cpuText(model, cores)).toBe(text));

  it('cuts by characters, not code units', () => {
    expect(cpuText('处'.repeat(30), null)).toBe('处'.repeat(26) + '…');
  });
});

describe('osCode and osColor', () => {
  it.each([
    ['ubuntu', 'UB', '#e95420'],
    ['debian', 'DB', '#d70a53'],
    ['centos', 'CT', '#932279'],
    ['rhel', 'RH', '#ee0000'],
    ['rocky', 'RH', '#ee0000'],
    ['almalinux', 'RH', '#5b6b7f'],
    ['fedora', 'FD', '#3c6eb4'],
    ['alpine', 'AL', '#0d597f'],
    ['arch', 'AR', '#1793d1'],
    ['opensuse-leap', 'SU', '#30ba78'],
    ['darwin', 'OS', '#6e6e73'],
    ['amzn', 'AM', '#5b6b7f'],
    ['anolis', 'CN', '#5b6b7f'],
    ['unknown', 'LX', '#5b6b7f'],
    ['', 'LX', '#5b6b7f'],
    ['Ubuntu', 'UB', '#e95420'],
  ])('%s → %s on %s', (id, code, color) => {
    expect(osCode(id)).toBe(code);
    expect(osColor(id)).toBe(color);
  });
});

describe('bars', () => {
  it('usage needs both values and a total above 0', () => {
    expect(usage(1, 0)).toBeNull();
    expect(usage(null, 10)).toBeNull();
    expect(usage(5, null)).toBeNull();
    expect(usage(5, 10)).toBe(50);
    expect(usage(20, 10)).toBe(100);
  });
  it.each([
    [91, 'danger'],
    [90, 'warn'],
    [76, 'warn'],
    [75, 'accent'],
  ] as const)('%s %% → %s', (pct, tone) => expect(usageTone(pct)).toBe(tone));

  it('load cells divide by the cores, or by 1', () => {
    expect(loadCell(4.5, 4)).toEqual({ fill: 100, tone: 'danger' });
    expect(loadCell(3, 4)).toEqual({ fill: 75, tone: 'warn' });
    expect(loadCell(1, 4)).toEqual({ fill: 25, tone: 'ok' });
    expect(loadCell(1, null)).toEqual({ fill: 100, tone: 'danger' });
    expect(loadCell(0.05, 0)).toEqual({ fill: 14, tone: 'ok' });
  });
});

it('shellName keeps the text after the last slash', () => {
  expect(shellName('/usr/bin/zsh')).toBe('zsh');
  expect(shellName('bash')).toBe('bash');
  expect(shellName('')).toBe('');
});
