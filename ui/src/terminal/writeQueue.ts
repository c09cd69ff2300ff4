// Lets the widget let go of output it has parsed. The widget queues what is written to it and
// parses the queue in turns; it drops the parsed part of the queue only once more than 50
// writes have been parsed while more wait. Under a flood that kept the last 50 writes (each
// up to a data event's text, coloured) alive after they were parsed, and what is alive when
// the web view's engine collects is kept until its next full collection: a few MiB more of
// the page's memory with every quick collection during a flood. Here the parsed writes are
// dropped after every turn of parsing; the queue itself is the widget's.
//
// Reaches one inner part of the widget (its write queue); a widget without it is left as it
// is. Returns what undoes it.
import type { Terminal } from '@xterm/xterm';

interface WriteQueue {
  _writeBuffer: unknown[];
  _bufferOffset: number;
  _innerWrite(...args: unknown[]): void;
}

// what the widget's synchronous writing leaves as the parsed count (nothing is pending then)
const SYNC_DONE = 0x7fffffff;

export function dropParsedWrites(term: Terminal): () => void {
  const queue = (term as unknown as { _core?: { _writeBuffer?: Partial<WriteQueue> } })._core?._writeBuffer;
  if (
    !queue ||
    typeof queue._innerWrite !== 'function' ||
    !Array.isArray(queue._writeBuffer) ||
    typeof queue._bufferOffset !== 'number'
  ) {
    return () => undefined;
  }
  const q = queue as WriteQueue;
  const turn = q._innerWrite;
  q._innerWrite = function (this: WriteQueue, ...args: unknown[]) {
    turn.apply(this, args);
    const parsed = this._bufferOffset;
    if (parsed === SYNC_DONE) return;
    // (the widget keeps no more than about 50 parsed writes)
    const writes = this._writeBuffer;
    for (let i = Math.min(parsed, writes.length) - 1; i >= 0; i--) writes[i] = '';
  };
  return () => {
    q._innerWrite = turn;
  };
}
