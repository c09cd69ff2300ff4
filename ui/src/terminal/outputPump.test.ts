import { describe, expect, it } from 'vitest';
import { OutputPump } from './outputPump';

function rig(piece = 4) {
  const tasks: Array<() => void> = [];
  const taken: string[] = [];
  const pump = new OutputPump(
    (bytes, seq, end) => taken.push(`${seq}:${new TextDecoder().decode(bytes)}${end === null ? '' : `|${end}`}`),
    (fn) => tasks.push(fn),
    piece,
  );
  pump.setInPieces(true); // a tab out of view
  const runTask = () => tasks.shift()?.();
  return { pump, tasks, taken, runTask };
}
const bytes = (s: string) => new TextEncoder().encode(s);

describe('output taken in pieces', () => {
  it('hands a small event on at once when nothing waits', () => {
    const r = rig();
    r.pump.push(bytes('ab'), 1);
    expect(r.taken).toEqual(['1:ab|2']);
    expect(r.tasks).toHaveLength(0);
  });

  it('hands a large event on one piece per task, in order, with what follows it', () => {
    const r = rig();
    r.pump.push(bytes('abcdefghij'), 1);
    r.pump.push(bytes('xy'), 2); // small, but behind the large one
    expect(r.taken).toEqual([]);
    r.runTask();
    expect(r.taken).toEqual(['1:abcd']);
    r.runTask();
    r.runTask();
    expect(r.taken).toEqual(['1:abcd', '1:efgh', '1:ij|10']); // the event's size comes with its end
    r.runTask();
    expect(r.taken).toEqual(['1:abcd', '1:efgh', '1:ij|10', '2:xy|2']);
    expect(r.tasks).toHaveLength(0);
    r.pump.push(bytes('z'), 3); // nothing waits any more: at once again
    expect(r.taken.at(-1)).toBe('3:z|1');
  });

  it('the tab in view takes its events whole, after what waited', () => {
    const r = rig();
    r.pump.push(bytes('abcdef'), 1);
    r.runTask();
    r.pump.setInPieces(false); // the tab comes into view
    expect(r.taken).toEqual(['1:abcd', '1:ef|6']);
    r.pump.push(bytes('0123456789'), 2);
    expect(r.taken.at(-1)).toBe('2:0123456789|10');
    r.runTask(); // nothing was left for the task armed before
    expect(r.taken).toHaveLength(3);
  });

  it('hands the next piece on only once the widget has taken in the last one', () => {
    const tasks: Array<() => void> = [];
    const taken: string[] = [];
    let parsed: (() => void) | null = null;
    const pump = new OutputPump(
      (b) => taken.push(new TextDecoder().decode(b)),
      (fn) => tasks.push(fn),
      4,
      (go) => {
        parsed = go;
      },
    );
    pump.setInPieces(true);
    pump.push(bytes('abcdefghij'), 1);
    expect(tasks).toHaveLength(0); // the widget has not answered yet
    parsed!();
    tasks.shift()!();
    expect(taken).toEqual(['abcd']);
    expect(tasks).toHaveLength(0);
    parsed!();
    tasks.shift()!();
    parsed!();
    tasks.shift()!();
    expect(taken).toEqual(['abcd', 'efgh', 'ij']);
    pump.flush(); // nothing waits: a state change goes on at once
    expect(tasks).toHaveLength(0);
  });

  it('flush hands on everything waiting at once; dispose drops it', () => {
    const r = rig();
    r.pump.push(bytes('abcdef'), 1);
    r.pump.push(bytes('gh'), 2);
    r.runTask();
    r.pump.flush();
    expect(r.taken).toEqual(['1:abcd', '1:ef|6', '2:gh|2']);
    r.runTask(); // the task armed before the flush finds nothing
    expect(r.taken).toHaveLength(3);
    r.pump.push(bytes('123456789'), 3);
    r.pump.dispose();
    r.runTask();
    r.pump.push(bytes('x'), 4);
    expect(r.taken).toHaveLength(3);
  });

  it('out of view a small event waits while pieces may not be taken; in view it never does', () => {
    const tasks: Array<() => void> = [];
    const taken: string[] = [];
    let free = false;
    const turns: Array<() => void> = [];
    const pump = new OutputPump(
      (b, seq) => taken.push(`${seq}:${new TextDecoder().decode(b)}`),
      (fn) => tasks.push(fn),
      4,
      (go) => turns.push(go),
      () => free,
    );
    pump.setInPieces(true);
    pump.push(bytes('ab'), 1);
    pump.push(bytes('c'), 2);
    expect(taken).toEqual([]);
    turns.shift()!();
    tasks.shift()!();
    expect(taken).toEqual(['1:ab']);
    free = true; // still behind the one that waits: order first
    pump.push(bytes('d'), 3);
    expect(taken).toEqual(['1:ab']);
    turns.shift()!();
    tasks.shift()!();
    turns.shift()!();
    tasks.shift()!();
    expect(taken).toEqual(['1:ab', '2:c', '3:d']);
    pump.push(bytes('e'), 4);
    expect(taken.at(-1)).toBe('4:e');
    free = false;
    pump.setInPieces(false);
    pump.push(bytes('f'), 5);
    expect(taken.at(-1)).toBe('5:f');
  });

  it.each([
    ['at the last line end within the piece', 'ab\ncdefg\nh', ['ab\n', 'cdef', 'g\nh|10']],
    ['at each line end in turn', 'a\nbcd\nef', ['a\n', 'bcd\n', 'ef|8']],
    ['at the size when a line is longer', 'abcdefghij', ['abcd', 'efgh', 'ij|10']],
    ['at the size when the line end opens the piece', '\nabcdefg', ['\n', 'abcd', 'efg|8']],
  ])('cuts a piece %s', (_name, text, pieces) => {
    const r = rig();
    r.pump.push(bytes(text), 1);
    while (r.tasks.length) r.runTask();
    expect(r.taken).toEqual(pieces.map((p) => `1:${p}`));
  });

  it('asks for the piece size at each piece', () => {
    const tasks: Array<() => void> = [];
    const taken: string[] = [];
    let size = 4;
    const pump = new OutputPump((b) => taken.push(new TextDecoder().decode(b)), (fn) => tasks.push(fn), () => size);
    pump.setInPieces(true);
    pump.push(bytes('abc'), 1); // within the size: at once
    pump.push(bytes('abcdefghijkl'), 2);
    tasks.shift()!();
    size = 2; // typing began
    tasks.shift()!();
    size = 16; // and stopped
    tasks.shift()!();
    expect(taken).toEqual(['abc', 'abcd', 'ef', 'ghijkl']);
    pump.push(bytes('0123456789'), 3);
    expect(taken.at(-1)).toBe('0123456789');
  });
});
