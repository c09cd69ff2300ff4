import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Terminal } from '@xterm/xterm';
import { drawRowsNow } from './kit';

// A widget as far as drawing its rows goes: its render debouncer, with the frame it waits for.
function widget(frame: number | undefined, withParts = true) {
  const drawn: string[] = [];
  const debouncer: Record<string, unknown> = {
    refresh() {},
    _animationFrame: frame,
  };
  if (withParts) {
    debouncer._innerRefresh = () => {
      debouncer._animationFrame = undefined;
      drawn.push('rows');
    };
  }
  const term = { _core: { _renderService: { _renderDebouncer: debouncer } } } as unknown as Terminal;
  return { term, drawn, debouncer };
}

describe('drawRowsNow', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['rows waiting for a frame are drawn now and the frame is given up', 7, false, true, ['rows'], [7]],
    ['rows held back by a flood wait for the gate', 7, true, true, [], []],
    ['nothing waits: nothing is drawn', undefined, false, true, [], []],
    ['a widget without those parts is left as it is', 7, false, false, [], []],
  ] as const)('%s', (_name, frame, holding, parts, drawn, cancelled) => {
    const cancel = vi.spyOn(globalThis, 'cancelAnimationFrame').mockImplementation(() => undefined);
    const w = widget(frame, parts);
    drawRowsNow(w.term, { holding: () => holding });
    expect(w.drawn).toEqual(drawn);
    expect(cancel.mock.calls.map((c) => c[0])).toEqual(cancelled);
  });

  it('draws once: the frame it gave up does not draw the rows again', () => {
    vi.spyOn(globalThis, 'cancelAnimationFrame').mockImplementation(() => undefined);
    const w = widget(3);
    drawRowsNow(w.term, null);
    drawRowsNow(w.term, null);
    expect(w.drawn).toEqual(['rows']);
    expect(w.debouncer._animationFrame).toBeUndefined();
  });
});
