// Typing before floods: after a key in a terminal, the output of tabs out of view
// (OutputPump's `ready`) waits until the key's echo is on the screen, so that a flood behind
// does not compete with the echo of what is typed in view for the page's thread (nor, paced
// by what the page takes in, for the processor: a held flood soon stops being read).
//
// The echo counts as drawn at the first animation frame after the terminal that took the key
// has parsed output written into it after the key. A key whose echo does not come (a
// password, a key the program ignores) holds the output out of view for ECHO_WAIT_MS at
// most. A fixed pause of 60 ms from the key ended before a loaded machine's echo came (the
// back end's 16 ms tick, the log highlighter's 20 ms hold and the frame take 40-60 ms alone),
// and the flood's work then came between the echo and its frame.
//
// Called by the terminal panes only: `keyTyped` from the key handler of the pane that took
// the key, `outputWritten` as that pane writes output into its widget, `afterTyping` from
// the output pumps of the panes out of view.
export const ECHO_WAIT_MS = 250;

type Frame = (fn: () => void) => void;

const nextFrame: Frame = (fn) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
  else setTimeout(fn, 16);
};

let keyAt = -Infinity;
let keyOwner: unknown = null;
// raised by every key: a release meant for an earlier key does nothing
let generation = 0;
let drawn = true;
let timer: ReturnType<typeof setTimeout> | null = null;
const waiting: Array<() => void> = [];

function holding(now: number): boolean {
  return !drawn && now < keyAt + ECHO_WAIT_MS;
}

function release(): void {
  drawn = true;
  if (timer !== null) {
    clearTimeout(timer);
    timer = null;
  }
  for (const go of waiting.splice(0)) go();
}

function armTimer(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  if (!waiting.length) return;
  const wait = keyAt + ECHO_WAIT_MS - performance.now();
  if (wait <= 0) {
    release();
    return;
  }
  timer = setTimeout(() => {
    timer = null;
    if (holding(performance.now())) armTimer();
    else release();
  }, wait);
}

/** A key went to the terminal `owner`: output out of view waits for its echo. */
export function keyTyped(owner: unknown, now = performance.now()): void {
  keyAt = now;
  keyOwner = owner;
  generation++;
  drawn = false;
  armTimer();
}

/**
 * `owner` writes output into its widget. Returns what to call once the widget has parsed
 * it when that output may be the echo of the pending key, else null.
 */
export function outputWritten(owner: unknown, frame: Frame = nextFrame): (() => void) | null {
  if (drawn || owner !== keyOwner) return null;
  const gen = generation;
  return () => {
    if (gen !== generation || drawn) return;
    frame(() => {
      if (gen === generation && !drawn) release();
    });
  };
}

/** The terminal `owner` is gone: its key's echo will not come, and nothing here keeps it. */
export function ownerGone(owner: unknown): void {
  if (owner !== keyOwner) return;
  keyOwner = null;
  generation++;
  release();
}

/** Calls `go` once no key's echo is pending (at once when none is). */
export function afterTyping(go: () => void): void {
  if (!holding(performance.now())) {
    go();
    return;
  }
  waiting.push(go);
  if (timer === null) armTimer();
}
