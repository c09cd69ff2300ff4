// Hands a session's output events to the pane, in pieces while the tab is out of view. There
// an event larger than a piece (a flood comes in batches of up to 64 KiB) is handed on one
// piece per task, and the next piece only once the widget has parsed what it was given
// (`ready`; the pane also holds it back for a moment after each key), so the events of the
// tab in view (a keystroke's echo) wait for one piece to be decoded, highlighted or parsed,
// not for a whole batch. Handed on as fast as tasks ran, a hidden tab's whole backlog went
// into the widget at once, and its decoding, colouring and parsing kept the echo's timer and
// frame waiting 30-80 ms in the window. The tab in view
// takes its events whole: each task given up there costs it a drawn frame, and its own
// output is what the user watches. A small event with nothing waiting before it is handed on
// at once, so interactive output gains no delay; out of view only when `free` says a piece
// may go now (while the user types in view, tabs out of view take their turns). Order is
// kept throughout, and `flush` hands on everything waiting at once (before a state change
// is acted on). A piece ends at the last line end within its size when it holds one, so
// that the log highlighter is not left holding a partial line until the next piece (held
// past its 20 ms, the line's two parts would be coloured apart).
export const PIECE = 16 * 1024;

/** Runs `fn` as a new task, without the clamping of nested timers. */
export function nextTask(): (fn: () => void) => void {
  if (typeof MessageChannel === 'undefined') return (fn) => setTimeout(fn, 0);
  const channel = new MessageChannel();
  const queue: Array<() => void> = [];
  channel.port1.onmessage = () => queue.shift()?.();
  return (fn) => {
    queue.push(fn);
    channel.port2.postMessage(null);
  };
}

/** One piece: its bytes, the event's number, and whether it ends the event (with the event's size). */
export type TakePiece = (bytes: Uint8Array, seq: number, eventEnd: number | null) => void;
/** Calls `go` once what was taken so far has been taken in (at once when it has). */
export type WhenReady = (go: () => void) => void;
/** Whether a piece out of view may be taken now, without waiting (it is counted when it may). */
export type FreeNow = () => boolean;

export class OutputPump {
  private readonly waiting: Array<{ bytes: Uint8Array; seq: number; at: number }> = [];
  private scheduled = false;
  private disposed = false;
  private inPieces = false;

  constructor(
    private readonly take: TakePiece,
    private readonly schedule: (fn: () => void) => void = nextTask(),
    private readonly piece: number | (() => number) = PIECE,
    private readonly ready: WhenReady = (go) => go(),
    private readonly free: FreeNow = () => true,
  ) {}

  /** In pieces (the tab is out of view) or whole (in view: what waits is handed on now). */
  setInPieces(on: boolean): void {
    this.inPieces = on;
    if (!on) this.flush();
  }

  push(bytes: Uint8Array, seq: number): void {
    if (this.disposed) return;
    if (this.waiting.length === 0 && (!this.inPieces || (bytes.length <= this.size() && this.free()))) {
      this.take(bytes, seq, bytes.length);
      return;
    }
    this.waiting.push({ bytes, seq, at: 0 });
    this.arm();
  }

  /** Hands on everything waiting, now. */
  flush(): void {
    while (this.waiting.length) this.step();
  }

  dispose(): void {
    this.disposed = true;
    this.waiting.length = 0;
  }

  private size(): number {
    return typeof this.piece === 'number' ? this.piece : this.piece();
  }

  private arm(): void {
    if (this.scheduled || this.disposed) return;
    this.scheduled = true;
    // the piece goes in a task of its own, also when `ready` answers from inside the
    // widget's parsing
    this.ready(() =>
      this.schedule(() => {
        this.scheduled = false;
        if (this.disposed) return;
        this.step();
        if (this.waiting.length) this.arm();
      }),
    );
  }

  private step(): void {
    const head = this.waiting[0];
    if (!head) return;
    let end = Math.min(head.bytes.length, head.at + this.size());
    if (end < head.bytes.length) {
      // within the piece only: a long line is not searched back to the event's start
      const lf = head.bytes.subarray(head.at, end).lastIndexOf(0x0a);
      if (lf >= 0) end = head.at + lf + 1;
    }
    const part = head.bytes.subarray(head.at, end);
    head.at = end;
    const done = end >= head.bytes.length;
    if (done) this.waiting.shift();
    this.take(part, head.seq, done ? head.bytes.length : null);
  }
}
