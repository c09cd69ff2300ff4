import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { copyLinesInPlace } from './lineCopy';

interface Line {
  _combined: object;
  _extendedAttrs: object;
}

const write = (term: Terminal, text: string) => new Promise<void>((r) => term.write(text, r));
const lines = (term: Terminal) => (term as unknown as { _core: { buffer: { lines: { get(i: number): Line; length: number } } } })._core.buffer.lines;

function text(term: Terminal): string[] {
  const b = term.buffer.active;
  const out: string[] = [];
  for (let y = 0; y < b.length; y++) out.push(b.getLine(y)!.translateToString(true));
  return out;
}

// Lines scrolled through a full scrollback of 3 lines (6 in all with the 3 rows).
async function flood(term: Terminal, rows: string[]): Promise<void> {
  for (const r of rows) await write(term, r + '\r\n');
}

describe('copyLinesInPlace', () => {
  it('fills a line scrolling into a full scrollback without new maps', async () => {
    const term = new Terminal({ cols: 20, rows: 3, scrollback: 3, allowProposedApi: true });
    expect(copyLinesInPlace(term)).toBe(true);
    await flood(term, ['a', 'b', 'c', 'd', 'e', 'f', 'g']);
    const before = Array.from({ length: lines(term).length }, (_, i) => lines(term).get(i));
    const maps = new Set(before.flatMap((l) => [l._combined, l._extendedAttrs]));
    await flood(term, ['h', 'i', 'j', 'k', 'l', 'm']);
    // every line of the buffer has been reused and copied into since
    for (let i = 0; i < lines(term).length; i++) {
      const l = lines(term).get(i);
      expect(before).toContain(l);
      expect(maps.has(l._combined) && maps.has(l._extendedAttrs)).toBe(true);
    }
    expect(text(term).slice(0, 5)).toEqual(['i', 'j', 'k', 'l', 'm']);
    term.dispose();
  });

  // What the lines carry comes through, and leaves nothing behind in the lines reused after
  // them: the same as in a scrollback long enough never to reuse a line.
  const cell0 = (t: Terminal, y: number) => {
    const c = t.buffer.active.getLine(y)!.getCell(0)!;
    return [c.getChars(), c.isUnderline(), t.buffer.active.getLine(y)!.translateToString(true)];
  };
  it.each([
    ['combined characters', 'e\u0301x\u0301'],
    ['underline (extended attributes)', '\x1b[4:3mcurly\x1b[0m'],
    ['a link (extended attributes)', '\x1b]8;;http://x.test/\x07link\x1b]8;;\x07'],
  ])('%s scroll through a full scrollback whole', async (_name, row) => {
    const term = new Terminal({ cols: 20, rows: 3, scrollback: 3, allowProposedApi: true });
    copyLinesInPlace(term);
    const long = new Terminal({ cols: 20, rows: 3, scrollback: 100, allowProposedApi: true });
    const rows = ['a', row, 'b', 'c', row, 'd', 'e', 'f', row, 'g', 'h', 'i', 'j', row];
    await flood(term, rows);
    await flood(long, rows);
    const n = term.buffer.active.length;
    const skip = long.buffer.active.length - n;
    for (let y = 0; y < n; y++) expect(cell0(term, y)).toEqual(cell0(long, y + skip));
    expect(cell0(term, n - 2)[2]).toMatch(/^(é|e\u0301)|curly|link/);
    term.dispose();
    long.dispose();
  });
});
