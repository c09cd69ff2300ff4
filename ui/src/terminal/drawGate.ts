// Decides when a terminal's rows are drawn while output floods it (the way xterm's jump
// scroll does). Every frame that draws a scrolling terminal repaints the whole of it in the
// web view, and under a flood that painting, not the parsing, takes most of the page's time.
// So while much more than a screenful has been written since the rows were last drawn, or
// waits in the widget to be parsed, they are drawn at most once per `every` ms; what the drawing follows (the scroll area, the
// position of the input element) waits with them. Anything else draws at the next frame as
// before: a small output, the first output after a pause, and everything after a key, a
// click, a wheel turn, a resize or a tab coming into view (`now`).
//
// Only kit.ts uses this (`gateRows`); the gate itself is plain logic over a clock and a timer.

export interface GateClock {
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

const realClock: GateClock = {
  now: () => performance.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** Rows asked to be drawn: from `start` to `end` of a screen of `count` rows (as the widget asks). */
export type DrawRows = (start: number | undefined, end: number | undefined, count: number) => void;

/** At most one drawing per this many ms while a terminal is flooded (about 15 frames a second). */
export const FLOOD_DRAW_MS = 66;
/** Flooded: more text than this many screens hold, written since the last drawing or not parsed yet. */
export const FLOOD_SCREENS = 2;

export class DrawGate {
  private sinceDraw = 0;
  // written and not parsed yet
  private backlog = 0;
  private lastDraw = -Infinity;
  private timer: unknown = null;
  private start = 0;
  private end = 0;
  private count = 0;
  private readonly after = new Set<() => void>();
  private disposed = false;

  /** `limit`: how much text written since the last drawing counts as a flood (a few screenfuls). */
  constructor(
    private readonly draw: DrawRows,
    private readonly limit: () => number,
    private readonly every = FLOOD_DRAW_MS,
    private readonly clock: GateClock = realClock,
  ) {}

  /** `n` characters were handed to the widget. */
  written(n: number): void {
    this.sinceDraw += n;
    this.backlog += n;
  }

  /** The widget has parsed `n` characters handed to it. */
  parsed(n: number): void {
    this.backlog = Math.max(0, this.backlog - n);
  }

  /** The rows were drawn (by a frame). */
  drawn(): void {
    this.sinceDraw = 0;
    this.lastDraw = this.clock.now();
  }

  /** Whether drawings are being held back now. */
  holding(): boolean {
    return this.timer !== null;
  }

  /** The widget asks for rows to be drawn at the next frame. */
  rows(start: number | undefined, end: number | undefined, count: number): void {
    if (this.disposed) return;
    const t = this.clock.now();
    if (this.timer === null && (Math.max(this.sinceDraw, this.backlog) <= this.limit() || t - this.lastDraw >= this.every)) {
      this.draw(start, end, count);
      return;
    }
    const s = start ?? 0;
    const e = end ?? count - 1;
    if (this.timer === null) {
      this.start = s;
      this.end = e;
      this.timer = this.clock.setTimer(() => this.release(), Math.max(0, this.lastDraw + this.every - t));
    } else {
      this.start = Math.min(this.start, s);
      this.end = Math.max(this.end, e);
    }
    this.count = count;
  }

  /** Runs `fn` now, or, while drawings are held back, when they go (once however often asked). */
  later(fn: () => void): void {
    if (this.timer === null || this.disposed) fn();
    else this.after.add(fn);
  }

  /** The user acted: what is held back draws at the next frame, and so does what comes next. */
  now(): void {
    this.sinceDraw = 0;
    this.lastDraw = -Infinity;
    if (this.timer !== null) {
      this.clock.clearTimer(this.timer);
      this.release();
    }
  }

  dispose(): void {
    this.disposed = true;
    if (this.timer !== null) this.clock.clearTimer(this.timer);
    this.timer = null;
    this.after.clear();
  }

  private release(): void {
    this.timer = null;
    if (this.disposed) return;
    const fns = [...this.after];
    this.after.clear();
    for (const fn of fns) fn();
    this.draw(this.start, this.end, this.count);
  }
}
