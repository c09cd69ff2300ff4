import { describe, expect, it } from 'vitest';
import { DrawnAck } from './drawnAck';

function rig(every: number, limit: number) {
  const sent: number[] = [];
  const ack = new DrawnAck((seq) => sent.push(seq), every, limit);
  return { sent, ack };
}

describe('acknowledging output taken in', () => {
  it('a widget that keeps up: the first event at once, then once per threshold, with the last event written', () => {
    const { sent, ack } = rig(100, 1000);
    // written as they arrive; the widget parses later
    const parsed = [20, 40, 40, 30, 10, 95, 5].map((n, i) => {
      const done = ack.mark(i + 1, n);
      if (i === 0) expect(sent).toEqual([1]); // the greeting: the back end hears from the page from the start
      if (i === 2) expect(sent).toEqual([1]); // 80 bytes since: below the threshold
      if (i === 3) expect(sent).toEqual([1, 4]); // 110: through event 4
      return done;
    });
    expect(sent).toEqual([1, 4, 6]); // 10 + 95 since the last one
    for (const done of parsed) done();
    expect(sent).toEqual([1, 4, 6]); // parsing adds nothing: all was taken in already
  });

  it('a widget behind: nothing more until it has parsed its way back under the backlog limit', () => {
    const { sent, ack } = rig(10, 100);
    const p1 = ack.mark(1, 60);
    expect(sent).toEqual([1]);
    const p2 = ack.mark(2, 60); // 120 unparsed: past the limit
    const p3 = ack.mark(3, 30);
    expect(sent).toEqual([1]);
    p1(); // 90 unparsed: events 2 and 3 are taken in
    expect(sent).toEqual([1, 3]);
    p2();
    p3();
    expect(sent).toEqual([1, 3]);
    ack.mark(4, 500)(); // one event larger than the limit is taken in once parsed
    expect(sent).toEqual([1, 3, 4]);
  });

  it('one large event is acknowledged on its own', () => {
    const { sent, ack } = rig(100, 1 << 20);
    ack.mark(7, 65536)();
    ack.mark(8, 65536)();
    expect(sent).toEqual([7, 8]);
  });

  it('drops what was written of the session before a reconnect', () => {
    const { sent, ack } = rig(100, 100);
    ack.mark(899, 5);
    const oldParsed = ack.mark(900, 150); // past the limit: not taken in
    expect(sent).toEqual([899]);
    ack.reset();
    oldParsed(); // the old session's output parsed after the new session began
    expect(sent).toEqual([899]);
    ack.mark(1, 60);
    expect(sent).toEqual([899, 1]); // the new session's first event is acknowledged at once
    const p2 = ack.mark(2, 30); // 90 unparsed: the old session's bytes count neither way
    ack.mark(3, 30); // 120: past the limit
    p2();
    expect(sent).toEqual([899, 1]); // 60 taken in since the last: below the threshold
  });
});
