import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterTyping, keyTyped, TYPING_HOLD_MS } from './typing';

describe('output out of view after a key', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits until a key is TYPING_HOLD_MS old, and goes at once when none is recent', () => {
    const went: string[] = [];
    keyTyped(performance.now());
    afterTyping(() => went.push('held'));
    vi.advanceTimersByTime(TYPING_HOLD_MS / 2);
    keyTyped(performance.now()); // typing goes on: the wait starts again
    vi.advanceTimersByTime(TYPING_HOLD_MS - 1);
    expect(went).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(went).toEqual(['held']);
    afterTyping(() => went.push('now'));
    expect(went).toEqual(['held', 'now']);
  });
});
