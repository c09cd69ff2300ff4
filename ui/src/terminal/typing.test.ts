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
    t.afterTyping(() => went.push('after'));
    expect(went).toEqual(['held', 'after']);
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
