import { describe, expect, it } from 'vitest';
import { downloadPercent, installerFileName, releaseDateText, sourceHost } from './format';

describe('installer file name', () => {
  const cases: Array<[string, string]> = [
    ['https://h/dl/setup%20v2.exe?sig=1', 'setup v2.exe'],
    ['https://h/dl/', 'Pelko_0.8.0_x64-setup.exe'],
    ['https://h/dl/?x=/y.exe', 'Pelko_0.8.0_x64-setup.exe'],
    ['https://h/a/%E5%AE%89%E8%A3%85.exe', '安装.exe'],
    ['https://h/a/b%2Fc.exe', 'b/c.exe'],
    ['', 'Pelko_0.8.0_x64-setup.exe'],
    ['Pelko.exe', 'Pelko.exe'],
  ];
  it.each(cases)('%s gives %s', (url, name) => {
    expect(installerFileName(url, '0.8.0')).toBe(name);
  });
  it('fails on a malformed escape', () => {
    expect(() => installerFileName('https://h/%E0%A4%A', '0.8.0')).toThrow(URIError);
  });
});

describe('download percent', () => {
  const cases: Array<[number, number, number]> = [
    [0, 0, 0], [500, 0, 0], [0, 1000, 0], [4, 1000, 0], [5, 1000, 1], [333, 1000, 33],
    [999, 1000, 100], [1000, 1000, 100], [5000, 1000, 100], [Number.NaN, 10, 0],
  ];
  it.each(cases)('%s of %s is %s %%', (done, total, pct) => {
    expect(downloadPercent(done, total)).toBe(pct);
  });
});

describe('release date', () => {
  it('shows local date and time with padded fields', () => {
    const at = new Date(2025, 2, 7, 9, 5, 30);
    expect(releaseDateText(at.toISOString())).toBe('2025-03-07 09:05');
  });
  it('keeps what is no date, and nothing stays nothing', () => {
    expect(releaseDateText('下周一')).toBe('下周一');
    expect(releaseDateText('')).toBe('');
  });
});

describe('source host', () => {
  const cases: Array<[string | null, string]> = [
    ['https://example.com/latest.json', 'example.com'],
    ['https://127.0.0.1:8443/u/latest.json?x=1', '127.0.0.1:8443'],
    ['https://[::1]:9/x', '[::1]:9'],
    ['not an address', ''],
    [null, ''],
  ];
  it.each(cases)('%s gives %s', (source, host) => {
    expect(sourceHost(source === null ? null : { source })).toBe(host);
  });
});
