import { describe, expect, it } from 'vitest';
import { familyNames, pruneFontStacks, pruneStack } from './fontStacks';

const UI = '"Segoe UI Variable Text", "Segoe UI", "Microsoft YaHei UI", "Noto Sans CJK SC", system-ui, -apple-system, sans-serif';
const MONO = '"Cascadia Code", Consolas, "DejaVu Sans Mono", "Noto Sans Mono CJK SC", monospace';
const DEBIAN = new Set(['dejavu sans', 'dejavu sans mono', 'noto sans cjk sc', 'noto sans mono cjk sc']);

describe('familyNames', () => {
  it.each([
    [UI, ['Segoe UI Variable Text', 'Segoe UI', 'Microsoft YaHei UI', 'Noto Sans CJK SC', 'system-ui', '-apple-system', 'sans-serif']],
    ["'Noto Sans',  Liberation   Sans ,monospace", ['Noto Sans', 'Liberation Sans', 'monospace']],
    ['"A, B" , "C \\" D", serif', ['A, B', 'C " D', 'serif']],
    ['', []],
  ])('%s', (stack, names) => expect(familyNames(stack)).toEqual(names));
});

describe('pruneStack', () => {
  it.each([
    // the missing Windows families go, the installed ones and the generic ones stay, in order
    [UI, DEBIAN, '"Noto Sans CJK SC", system-ui, -apple-system, sans-serif'],
    [MONO, DEBIAN, '"DejaVu Sans Mono", "Noto Sans Mono CJK SC", monospace'],
    // installed under another case: kept as written
    ['"segoe ui", sans-serif', new Set(['segoe ui']), '"segoe ui", sans-serif'],
    // nothing named is installed: the generic families alone
    ['"Nope", Nada, monospace', DEBIAN, 'monospace'],
    // everything installed: the same stack
    ['"Noto Sans CJK SC", sans-serif', DEBIAN, '"Noto Sans CJK SC", sans-serif'],
    // a quote or backslash in a name is written back escaped
    ['"A \\"B\\"", serif', new Set(['a "b"']), '"A \\"B\\"", serif'],
  ])('%s', (stack, installed, pruned) => expect(pruneStack(stack, installed)).toBe(pruned));
});

describe('pruneFontStacks', () => {
  const root = () => {
    const el = document.createElement('div');
    el.style.setProperty('--ui', UI);
    el.style.setProperty('--mono', MONO);
    document.body.appendChild(el);
    return el;
  };

  it('sets the stacks without the missing families on the root', () => {
    const el = root();
    pruneFontStacks(el, ['DejaVu Sans Mono', 'Noto Sans CJK SC', 'Noto Sans Mono CJK SC']);
    expect(el.style.getPropertyValue('--ui')).toBe('"Noto Sans CJK SC", system-ui, -apple-system, sans-serif');
    expect(el.style.getPropertyValue('--mono')).toBe('"DejaVu Sans Mono", "Noto Sans Mono CJK SC", monospace');
  });

  it.each([[undefined], [[]]])('leaves the stacks alone without a list of families (%j)', (families) => {
    const el = root();
    pruneFontStacks(el, families);
    expect(el.style.getPropertyValue('--ui')).toBe(UI);
    expect(el.style.getPropertyValue('--mono')).toBe(MONO);
  });
});
