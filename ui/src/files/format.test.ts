import { describe, expect, it } from 'vitest';
import { entryTooltip, permText, sizeText, timeText, worldWritable } from './format';

describe('sizeText', () => {
  it.each([
    [0, '0B'],
    [-3, '0B'],
    [512, '512B'],
    [1023, '1023B'],
    [1024, '1K'],
    [1536, '2K'],
    [4096, '4K'],
    [1572864, '1.5M'],
    [2.25 * 1024 ** 3, '2.25G'],
  ])('%s → %s', (n, text) => expect(sizeText(n)).toBe(text));
});

describe('timeText', () => {
  const now = new Date(2026, 6, 1, 12, 0);
  it('shows month, day and time in the current year', () => {
    expect(timeText(new Date(2026, 4, 1, 9, 7).getTime() / 1000, now)).toBe('05-01 09:07');
  });
  it('shows the date alone in another year', () => {
    expect(timeText(new Date(2023, 10, 30, 23, 59).getTime() / 1000, now)).toBe('2023-11-30');
  });
});

describe('permText', () => {
  it.each([
    [{ perms: null, isDir: false, isSymlink: false }, ''],
    [{ perms: '', isDir: false, isSymlink: false }, ''],
    [{ perms: 'rwxrwxrwx', isDir: true, isSymlink: false }, 'drwxrwxrwx'],
    [{ perms: 'rwxr-xr-x', isDir: false, isSymlink: false }, '-rwxr-xr-x'],
    [{ perms: 'rwxrwxrwx', isDir: false, isSymlink: true }, 'lrwxrwxrwx'],
    [{ perms: 'drwx------', isDir: true, isSymlink: false }, 'drwx------'],
  ])('%j → %s', (entry, text) => expect(permText(entry)).toBe(text));

  it('marks world-writable texts only', () => {
    expect(worldWritable('drwxrwxrwx')).toBe(true);
    expect(worldWritable('-rwxr-xr-x')).toBe(false);
    expect(worldWritable('rwxrwxrwx')).toBe(false);
  });
});

it('entryTooltip leaves out empty lines', () => {
  const base = { name: 'a.txt', path: '/h/a.txt', isDir: false, isSymlink: false, size: 1536, perms: null, mtime: 0 };
  expect(entryTooltip(base)).toBe('a.txt\n/h/a.txt\n文件 · 2K');
  const dir = { ...base, name: 'd', path: '/h/d', isDir: true, perms: 'rwxr-xr-x', mtime: new Date(2023, 0, 2).getTime() / 1000 };
  expect(entryTooltip(dir, new Date(2026, 0, 1))).toBe('d\n/h/d\n目录\n权限 drwxr-xr-x\n修改于 2023-01-02');
});
