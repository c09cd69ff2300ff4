import { describe, expect, it } from 'vitest';
import { DrawnAck } from './drawnAck';

describe('acknowledging drawn output', () => {
  it('acknowledges once per threshold, with the last event drawn', () => {
    const sent: number[] = [];
    const ack = new DrawnAck((seq) => sent.push(seq), 100);
    const marks = [40, 40, 30, 10, 95, 5].map((n, i) => ack.mark(i + 1, n));
    // marked as they arrive, drawn later (the widget parses after the events came in)
    expect(sent).toEqual([]);
    marks[0](); marks[1]();
    expect(sent).toEqual([]); // 80 bytes drawn: below the threshold
    marks[2]();
    expect(sent).toEqual([3]); // 110: through event 3
    marks[3]();
    marks[4]();
    expect(sent).toEqual([3, 5]); // 10 + 95 since the last one
    marks[5]();
    expect(sent).toEqual([3, 5]);
  });

  it('one large event is acknowledged on its own', () => {
    const sent: number[] = [];
    const ack = new DrawnAck((seq) => sent.push(seq), 100);
    ack.mark(7, 65536)();
    ack.mark(8, 65536)();
    expect(sent).toEqual([7, 8]);
  });

  it('drops what was drawn of the session before a reconnect', () => {
    const sent: number[] = [];
    const ack = new DrawnAck((seq) => sent.push(seq), 100);
    const oldMark = ack.mark(900, 90);
    ack.mark(899, 5)();
    ack.reset();
    oldMark(); // the old session's output parsed after the new session began
    expect(sent).toEqual([]);
    ack.mark(1, 60)();
    expect(sent).toEqual([]); // the old session's 95 bytes do not count
    ack.mark(2, 60)();
    expect(sent).toEqual([2]); // numbered from the new session's events only
  });
});
