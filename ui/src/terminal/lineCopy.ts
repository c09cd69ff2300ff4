// Keeps the widget from making two objects for every line that scrolls into a full
// scrollback. Once the scrollback is full the widget reuses its oldest line for the new one
// and copies a blank line into it, and that copy gives the reused line two new maps (its
// combined characters and its extended attributes) even when both the old and the blank
// line have none. The reused line is an old object, so the new maps outlive the next quick
// collection of the web view's engine and pile up as old garbage until a full one: under a
// flood of output of a few hundred thousand lines that was the largest part of the page's
// growth in the window. Here a copy from a line without entries into a line without entries
// keeps the line's own empty maps; any other copy is the widget's own.
//
// Reaches one inner part of the widget (its buffer line); a widget without it is left as it
// is. The part is shared by every terminal of the page, so it is changed once.
import type { Terminal } from '@xterm/xterm';

interface LineMaps {
  _data: Uint32Array;
  length: number;
  isWrapped: boolean;
  _combined: Record<number, unknown>;
  _extendedAttrs: Record<number, unknown>;
  copyFrom(line: LineMaps): void;
}

const done = new WeakSet<object>();

function empty(map: Record<number, unknown>): boolean {
  for (const _ in map) return false;
  return true;
}

function isLine(v: unknown): v is LineMaps {
  const l = v as Partial<LineMaps> | null;
  return (
    !!l &&
    l._data instanceof Uint32Array &&
    typeof l.length === 'number' &&
    typeof l.isWrapped === 'boolean' &&
    typeof l._combined === 'object' &&
    l._combined !== null &&
    typeof l._extendedAttrs === 'object' &&
    l._extendedAttrs !== null &&
    typeof l.copyFrom === 'function'
  );
}

/** Makes the widget's line copy keep empty maps; whether its line was found. */
export function copyLinesInPlace(term: Terminal): boolean {
  const core = (term as unknown as { _core?: { buffer?: { lines?: { get?(i: number): unknown } } } })._core;
  const line = core?.buffer?.lines?.get?.(0);
  if (!isLine(line)) return false;
  const proto = Object.getPrototypeOf(line) as LineMaps;
  if (done.has(proto)) return true;
  done.add(proto);
  const copyFrom = proto.copyFrom;
  proto.copyFrom = function (this: LineMaps, from: LineMaps) {
    if (
      !isLine(from) ||
      !empty(this._combined) ||
      !empty(this._extendedAttrs) ||
      !empty(from._combined) ||
      !empty(from._extendedAttrs)
    ) {
      copyFrom.call(this, from);
      return;
    }
    if (this.length !== from.length) this._data = new Uint32Array(from._data);
    else this._data.set(from._data);
    this.length = from.length;
    this.isWrapped = from.isWrapped;
  };
  return true;
}
