import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { dropParsedWrites } from './writeQueue';

const queue = (t: Terminal) => (t as unknown as { _core: { _writeBuffer: { _writeBuffer: unknown[] } } })._core._writeBuffer;

describe('dropParsedWrites', () => {
  it('keeps no parsed write in the widget while more output waits, and parses all of it in order', async () => {
    const term = new Terminal({ cols: 40, rows: 5, scrollback: 100 });
    const undo = dropParsedWrites(term);
    const lines = Array.from({ length: 400 }, (_, i) => `line ${i} ${'x'.repeat(2000)}\r\n`);
    const kept: number[] = [];
    let parsed = 0;
    await new Promise<void>((done) => {
      lines.forEach((l, i) =>
        term.write(l, () => {
          parsed++;
          if (i === lines.length - 1) done();
        }),
      );
      // after each turn of parsing: the writes still held that were parsed already
      const check = () => {
        const q = queue(term)._writeBuffer;
        kept.push(q.slice(0, Math.max(0, q.length - (lines.length - parsed))).filter((w) => w !== '').length);
        if (parsed < lines.length) setTimeout(check, 0);
      };
      setTimeout(check, 0);
    });
    expect(kept.length).toBeGreaterThan(1);
    expect(Math.max(...kept)).toBe(0);
    const b = term.buffer.active;
    const last = Array.from({ length: b.length }, (_, y) => b.getLine(y)!.translateToString(true)).filter((t) => t.startsWith('line '));
    expect(last[last.length - 1]).toBe('line 399 ' + 'x'.repeat(31));
    undo();
    term.dispose();
  });
});
