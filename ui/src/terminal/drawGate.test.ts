import { describe, expect, it } from 'vitest';
import { DrawGate, type GateClock } from './drawGate';

// A clock that only moves when told, with its timers.
function rig(limit = 100, every = 60) {
  let t = 1000;
  const timers: Array<{ at: number; fn: () => void; live: boolean }> = [];
  const clock: GateClock = {
    now: () => t,
    setTimer: (fn, ms) => {
      const timer = { at: t + ms, fn, live: true };
      timers.push(timer);
      return timer;
    },
    clearTimer: (h) => {
      (h as { live: boolean }).live = false;
    },
  };
  const draws: string[] = [];
  const gate = new DrawGate((s, e, n) => draws.push(`${s}-${e}/${n}`), () => limit, every, clock);
  const advance = (ms: number) => {
    const end = t + ms;
    for (;;) {
      const next = timers.filter((x) => x.live && x.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      t = next.at;
      next.live = false;
      next.fn();
    }
    t = end;
  };
  // a frame that draws what was forwarded to it
  const frame = () => gate.drawn();
  return { gate, draws, advance, frame };
}

describe('rows drawn under a flood', () => {
  // write: text handed to the widget and parsed; queue: handed and not parsed yet
  type Step =
    | ['write' | 'queue' | 'parse', number]
    | ['rows', number, number]
    | ['advance', number]
    | ['frame']
    | ['now'];
  const cases: Array<{ name: string; steps: Step[]; draws: string[] }> = [
    {
      name: 'small output draws at the next frame, every time',
      steps: [['write', 10], ['rows', 3, 3], ['frame'], ['advance', 5], ['write', 100], ['rows', 4, 5]],
      draws: ['3-3/24', '4-5/24'],
    },
    {
      name: 'the first output after a pause draws at once, however large',
      steps: [['advance', 500], ['write', 5000], ['rows', 0, 23]],
      draws: ['0-23/24'],
    },
    {
      name: 'a flood right after a drawing waits for the rest of the interval, its rows merged',
      steps: [
        ['write', 10], ['rows', 0, 0], ['frame'],
        ['advance', 10], ['write', 500], ['rows', 5, 9], ['advance', 10], ['write', 500], ['rows', 2, 6],
        ['advance', 39],
      ],
      draws: ['0-0/24'],
    },
    {
      name: 'a held drawing goes once the interval since the last one has passed',
      steps: [
        ['rows', 0, 0], ['frame'],
        ['advance', 10], ['write', 500], ['rows', 5, 9], ['advance', 10], ['write', 500], ['rows', 2, 6],
        ['advance', 40],
      ],
      draws: ['0-0/24', '2-9/24'],
    },
    {
      name: 'while one is held, a small request waits with it (no drawing out of turn)',
      steps: [['frame'], ['write', 500], ['rows', 0, 23], ['write', 1], ['rows', 23, 23], ['advance', 59]],
      draws: [],
    },
    {
      name: 'a key draws what is held at once, and what comes right after it',
      steps: [['frame'], ['write', 500], ['rows', 1, 2], ['now'], ['write', 500], ['rows', 7, 7]],
      draws: ['1-2/24', '7-7/24'],
    },
    {
      name: 'after a drawing the count starts again',
      steps: [['write', 500], ['frame'], ['advance', 1], ['write', 50], ['rows', 4, 4]],
      draws: ['4-4/24'],
    },
    {
      name: 'a backlog the widget has still to parse counts as a flood (little written since the drawing)',
      steps: [['queue', 500], ['frame'], ['advance', 1], ['parse', 300], ['rows', 0, 23], ['advance', 58]],
      draws: [],
    },
    {
      name: 'once the backlog is parsed, small output draws at once again',
      steps: [['queue', 500], ['frame'], ['advance', 1], ['parse', 500], ['write', 5], ['rows', 23, 23]],
      draws: ['23-23/24'],
    },
  ];
  it.each(cases)('$name', ({ steps, draws }) => {
    const r = rig();
    for (const s of steps) {
      if (s[0] === 'write' || s[0] === 'queue') r.gate.written(s[1]);
      if (s[0] === 'write' || s[0] === 'parse') r.gate.parsed(s[1]);
      if (s[0] === 'write' || s[0] === 'queue' || s[0] === 'parse') continue;
      if (s[0] === 'rows') r.gate.rows(s[1], s[2], 24);
      else if (s[0] === 'advance') r.advance(s[1]);
      else if (s[0] === 'frame') r.frame();
      else r.gate.now();
    }
    expect(r.draws).toEqual(draws);
  });

  it('under a steady flood draws once per interval, never closer, and keeps drawing', () => {
    const r = rig(100, 60);
    // 64 KiB parsed every 4 ms for two seconds; a frame every 16 ms draws what was forwarded
    const at: number[] = [];
    let seen = 0;
    for (let ms = 0; ms <= 2000; ms += 4) {
      r.advance(4);
      r.gate.written(65536);
      r.gate.parsed(65536);
      r.gate.rows(0, 23, 24);
      if (ms % 16 === 0 && r.draws.length > seen) {
        seen = r.draws.length;
        r.frame();
        at.push(ms);
      }
    }
    const gaps = at.slice(1).map((v, i) => v - at[i]);
    expect(at.length).toBeGreaterThanOrEqual(25);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(60);
  });

  it('holds what follows the rows until they go, once each, before they are drawn', () => {
    const r = rig();
    const log: string[] = [];
    const scroll = () => log.push('scroll');
    r.gate.later(scroll); // nothing held: at once
    expect(log).toEqual(['scroll']);
    r.frame();
    r.gate.written(500);
    r.gate.rows(0, 23, 24);
    r.gate.later(scroll);
    r.gate.later(scroll);
    r.gate.later(() => log.push(`input with ${r.draws.length} drawn`));
    expect(log).toEqual(['scroll']);
    r.advance(60);
    expect(log).toEqual(['scroll', 'scroll', 'input with 0 drawn']);
    expect(r.draws).toEqual(['0-23/24']);
  });

  it('draws nothing more once disposed', () => {
    const r = rig();
    r.frame();
    r.gate.written(500);
    r.gate.rows(0, 23, 24);
    r.gate.dispose();
    r.advance(1000);
    r.gate.rows(0, 1, 24);
    expect(r.draws).toEqual([]);
  });
});
