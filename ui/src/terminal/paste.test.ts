import { describe, expect, it } from 'vitest';
import { cleanPaste, countLines, needsConfirm, pastePreview } from './paste';

describe('pasted text', () => {
  it.each([
    ['ordinary text, tabs and line breaks stay', 'ls -l\tx\r\ny\nz\r', 'ls -l\tx\r\ny\nz\r'],
    ['a bracket end and a kill-line cannot end the paste early', 'echo hi\x1b[201~\x15touch ~/x\r', 'echo hi[201~touch ~/x\r'],
    ['the bracket start goes too', '\x1b[200~a\x1b[201~', '[200~a[201~'],
    ['the one-character CSI', 'a\u009b201~b', 'a201~b'],
    ['other escape sequences lose their ESC', '\x1bOA\x1b\x1b', 'OA'],
    ['a run-line, kill-line and interrupt do not act', 'touch ~/x\x0f\x15\x03y', 'touch ~/xy'],
    ['every C0 control but TAB, LF and CR goes', Array.from({ length: 32 }, (_, i) => String.fromCharCode(i)).join(''), '\t\n\r'],
    ['DEL goes', 'ab\x7f\x7fc', 'abc'],
    ['NUL goes', 'a\0b', 'ab'],
    ['wide characters, other C1 controls and the space are kept', '中文 \u0085\u009c\u00a0', '中文 \u0085\u009c\u00a0'],
  ])('%s', (_name, text, want) => {
    expect(cleanPaste(text)).toBe(want);
  });
});

describe('paste line count', () => {
  it.each([
    ['ls', 1, false],
    ['a\nb', 2, false],
    ['a\nb\n', 2, true],
    ['a\nb\nc', 3, true],
    ['a\nb\nc\n', 3, true],
    ['a\r\nb\r\nc\r\n', 3, true],
    ['a\rb\rc', 3, true],
    ['a\rb\r', 2, true],
    ['a\r\n\nb', 3, true],
    ['echo hi\x1b[201~\x15touch ~/x\r', 1, false],
    ['\n', 1, false],
    ['', 1, false],
  ])('%j counts %i, asks: %s', (text, n, asks) => {
    expect(countLines(text)).toBe(n);
    expect(needsConfirm(text)).toBe(asks);
  });
});

describe('paste preview', () => {
  it.each([
    ['twelve lines and a final line break', 12],
    ['twelve lines', 0],
  ])('shows eight of %s and the number of the others', (_name, end) => {
    const text = Array.from({ length: 12 }, (_, i) => `line ${i + 1}`).join('\n') + (end ? '\n' : '');
    const preview = pastePreview(text);
    expect(preview.split('\n').slice(0, 8)).toEqual(Array.from({ length: 8 }, (_, i) => `line ${i + 1}`));
    expect(preview.endsWith('\n… 另有 4 行')).toBe(true);
  });

  it.each([
    ['line breaks of every kind as LF', 'a\r\nb\rc\n', 'a\nb\nc'],
    ['ESC and the kill-line visible', 'echo a\x1b[201~\x15rm x\nb\nc', 'echo a⟨U+001B⟩[201~⟨U+0015⟩rm x\nb\nc'],
    ['the CSI and a right-to-left override visible', 'a\u009b1\n\u202ez\nc', 'a⟨U+009B⟩1\n⟨U+202E⟩z\nc'],
    ['tabs as they are', 'a\tb\nc\nd', 'a\tb\nc\nd'],
  ])('shows %s', (_name, text, want) => {
    expect(pastePreview(text)).toBe(want);
  });
});
