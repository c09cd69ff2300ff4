import { describe, expect, it } from 'vitest';
import { countLines, needsConfirm, pastePreview } from './paste';

describe('paste line count', () => {
  it.each([
    ['ls', 1],
    ['a\nb', 2],
    ['a\nb\n', 3],
    ['a\r\nb\r\n', 3],
    ['a\rb\rc', 3],
    ['a\r\n\nb', 3],
    ['\n', 2],
    ['', 1],
  ])('%j counts %i', (text, n) => {
    expect(countLines(text)).toBe(n);
  });

  it('asks from three lines on, never for an empty text', () => {
    expect(needsConfirm('echo a\necho b')).toBe(false);
    expect(needsConfirm('echo a\necho b\n')).toBe(true);
    expect(needsConfirm('')).toBe(false);
  });
});

describe('paste preview', () => {
  it('shows eight of twelve lines and the number of the others', () => {
    const text = Array.from({ length: 12 }, (_, i) => `line ${i + 1}`).join('\n');
    const preview = pastePreview(text);
    expect(preview.split('\n').slice(0, 8)).toEqual(Array.from({ length: 8 }, (_, i) => `line ${i + 1}`));
    expect(preview.endsWith('\n… 另有 4 行')).toBe(true);
  });

  it('shows a short paste whole, its line breaks as LF', () => {
    expect(pastePreview('a\r\nb\rc\n')).toBe('a\nb\nc\n');
  });
});
