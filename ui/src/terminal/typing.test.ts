import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Typing = typeof import('./typing');

// The hold is the page's one state: a fresh module for each case.
async function fresh(): Promise<Typing> {
  vi.resetModules();
  return import('./typing');
}

describe('output out of view after a key', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }));
  afterEach(() => vi.useRealTimers());

  const pane = { name: 'in view' };
  const other = { name: 'another pane' };

  it('goes at once when no key waits for its echo', async () => {
    const t = await fresh();
    const went: string[] = [];
    t.afterTyping(() => went.push('now'));
    expect(went).toEqual(['now']);
  });

  it('lets the held output go and forgets the pane when the pane that took the key goes', async () => {
    const t = await fresh();
    const went: string[] = [];
    t.keyTyped(pane);
    t.afterTyping(() => went.push('held'));
    t.ownerGone(other);
    expect(went).toEqual([]);
    t.ownerGone(pane);
    expect(went).toEqual(['held']);
    expect(t.outputWritten(pane)).toBeNull();
  });

  it('waits for the frame after the echo is parsed, however late the echo comes', async () => {
    const t = await fresh();
    const frames: Array<() => void> = [];
    const went: string[] = [];
    t.keyTyped(pane);
    t.afterTyping(() => went.push('held'));
    vi.advanceTimersByTime(150); // a loaded machine's echo: well past a fixed pause
    expect(went).toEqual([]);
    const parsed = t.outputWritten(pane, (fn) => frames.push(fn));
    expect(parsed).not.toBeNull();
    parsed!();
    expect(went).toEqual([]); // parsed, not yet drawn
    frames.splice(0).forEach((f) => f());
    expect(went).toEqual(['held']);
  });

  it('waits ECHO_WAIT_MS at most for an echo that does not come', async () => {
    const t = await fresh();
    const went: string[] = [];
    t.keyTyped(pane);
    t.afterTyping(() => went.push('held'));
    vi.advanceTimersByTime(t.ECHO_WAIT_MS / 2);
    t.keyTyped(pane); // typing goes on: the wait starts again
    vi.advanceTimersByTime(t.ECHO_WAIT_MS - 1);
    expect(went).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(went).toEqual(['held']);
  });

  // Output that is not the pending key's echo leaves the hold as it is.
  it.each([
    ['output of another pane', (t: Typing) => {
      t.keyTyped(pane);
      return [t.outputWritten(other, (fn) => fn())];
    }],
    ['output written before the key and parsed after it', (t: Typing) => {
      t.keyTyped(pane);
      const before = t.outputWritten(pane, (fn) => fn());
      t.keyTyped(pane);
      return [before];
    }],
    ['an echo parsed, then a new key before its frame', (t: Typing) => {
      const frames: Array<() => void> = [];
      t.keyTyped(pane);
      t.outputWritten(pane, (fn) => frames.push(fn))!();
      t.keyTyped(pane);
      return [() => frames.forEach((f) => f())];
    }],
  ])('keeps holding: %s', async (_name, setup) => {
    const t = await fresh();
    const went: string[] = [];
    const calls = setup(t);
    t.afterTyping(() => went.push('held'));
    for (const c of calls) c?.();
    vi.advanceTimersByTime(t.ECHO_WAIT_MS - 1);
    expect(went).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(went).toEqual(['held']);
  });
});

describe('output out of view while typing goes on', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] }));
  afterEach(() => vi.useRealTimers());

  const pane = { name: 'in view' };
  // a key whose echo has been drawn: only the typing itself is left
  const typedAndDrawn = (t: Typing) => {
    t.keyTyped(pane);
    t.outputWritten(pane, (fn) => fn())!();
  };

  it('never waits without a key', async () => {
    const t = await fresh();
    const went: number[] = [];
    for (let i = 0; i < 5; i++) {
      expect(t.takeNow()).toBe(true);
      t.afterTyping(() => went.push(i));
    }
    expect(went).toEqual([0, 1, 2, 3, 4]);
  });

  it('takes one piece per PACE_MS, in order, and all that waits once the typing stops', async () => {
    const t = await fresh();
    const went: number[] = [];
    typedAndDrawn(t);
    const n = 2 * (t.TYPING_MS / t.PACE_MS);
    for (let i = 0; i < n; i++) t.afterTyping(() => went.push(i));
    expect(went).toEqual([0]);
    expect(t.takeNow()).toBe(false); // a small event waits its turn as well
    vi.advanceTimersByTime(t.PACE_MS - 1);
    expect(went).toEqual([0]);
    vi.advanceTimersByTime(1);
    expect(went).toEqual([0, 1]);
    vi.advanceTimersByTime(t.TYPING_MS - t.PACE_MS - 1);
    expect(went).toHaveLength(t.TYPING_MS / t.PACE_MS);
    vi.advanceTimersByTime(1); // TYPING_MS after the key: no more turns
    expect(went).toEqual([...Array(n).keys()]);
    expect(t.takeNow()).toBe(true);
    t.afterTyping(() => went.push(-1));
    expect(went.at(-1)).toBe(-1);
  });

  it('a piece whose turn comes while a new key waits for its echo waits for that echo', async () => {
    const t = await fresh();
    const went: string[] = [];
    typedAndDrawn(t);
    t.afterTyping(() => went.push('a'));
    t.afterTyping(() => went.push('b'));
    vi.advanceTimersByTime(t.PACE_MS / 2);
    t.keyTyped(pane); // the next key, its echo not yet drawn
    vi.advanceTimersByTime(t.PACE_MS);
    expect(went).toEqual(['a']);
    expect(t.takeNow()).toBe(false);
    t.outputWritten(pane, (fn) => fn())!();
    expect(went).toEqual(['a', 'b']);
  });

  it('takeNow counts the piece it lets go', async () => {
    const t = await fresh();
    typedAndDrawn(t);
    expect(t.takeNow()).toBe(true);
    expect(t.takeNow()).toBe(false);
    const went: string[] = [];
    t.afterTyping(() => went.push('next'));
    vi.advanceTimersByTime(t.PACE_MS - 1);
    expect(went).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(went).toEqual(['next']);
  });

  it('makes pieces out of view small while typing goes on', async () => {
    const t = await fresh();
    const whole = 4 * t.TYPING_PIECE;
    expect(t.pieceSize(whole)).toBe(whole);
    typedAndDrawn(t);
    expect(t.pieceSize(whole)).toBe(t.TYPING_PIECE);
    expect(t.pieceSize(t.TYPING_PIECE / 2)).toBe(t.TYPING_PIECE / 2);
    vi.advanceTimersByTime(t.TYPING_MS);
    expect(t.pieceSize(whole)).toBe(whole);
  });
});
