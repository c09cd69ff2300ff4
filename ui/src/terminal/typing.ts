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
// Between keys, while the user goes on typing (a key in the last TYPING_MS), tabs out of view
// take one piece of TYPING_PIECE bytes per PACE_MS all together, not as fast as the page can
// go, and each piece is small enough that a key coming in meanwhile waits little: let go at
// once after each echo, a flood behind took the page's thread and both processors (its
// events' way through the back end, the window and the web process's IPC, the decoding, the
// colouring and the parsing) in bursts, and the next key came into the middle of one (its
// keydown alone waited up to 90 ms). Once the typing stops they take their output as fast
// as before; while it goes on they still move, so nothing behind waits on the typing.
//
// Called by the terminal panes only: `keyTyped` from the key handler of the pane that took
// the key, `outputWritten` as that pane writes output into its widget, `afterTyping` and
// `takeNow` and `pieceSize` from the output pumps of the panes out of view.
export const ECHO_WAIT_MS = 250;
export const TYPING_MS = 1000;
export const PACE_MS = 25;
export const TYPING_PIECE = 4 * 1024;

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
// when a tab out of view last took a piece, and the wait for the next one while typing goes on
let pieceAt = -Infinity;
let paceTimer: ReturnType<typeof setTimeout> | null = null;
const paced: Array<() => void> = [];

function holding(now: number): boolean {
  return !drawn && now < keyAt + ECHO_WAIT_MS;
}

/** How long a piece out of view must still wait for its turn while typing goes on (0: none). */
function paceWait(now: number): number {
  if (now >= keyAt + TYPING_MS) return 0;
  return Math.max(0, Math.min(pieceAt + PACE_MS, keyAt + TYPING_MS) - now);
}

function armPace(wait: number): void {
  if (paceTimer !== null) return;
  paceTimer = setTimeout(servePaced, wait);
}

// The pieces waiting for their turn, in order: one per PACE_MS while typing goes on, all of
// them once it has stopped, none while a key's echo is pending.
function servePaced(): void {
  paceTimer = null;
  while (paced.length) {
    const now = performance.now();
    if (holding(now)) {
      for (const go of paced.splice(0)) waiting.push(() => afterTyping(go));
      if (timer === null) armTimer();
      return;
    }
    const wait = paceWait(now);
    if (wait > 0) {
      armPace(wait);
      return;
    }
    pieceAt = now;
    paced.shift()!();
  }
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

/**
 * Calls `go` when a tab out of view may take its next piece: once no key's echo is pending
 * and, while typing goes on, its turn has come (at once when both hold). Counts as a piece.
 */
export function afterTyping(go: () => void): void {
  if (takeNow()) {
    go();
    return;
  }
  const now = performance.now();
  if (holding(now)) {
    waiting.push(() => afterTyping(go));
    if (timer === null) armTimer();
    return;
  }
  paced.push(go);
  armPace(paceWait(now));
}

/** The size of the next piece out of view: TYPING_PIECE while typing goes on, else `whole`. */
export function pieceSize(whole: number): number {
  return performance.now() < keyAt + TYPING_MS ? Math.min(whole, TYPING_PIECE) : whole;
}

/** Whether a tab out of view may take a piece now, without waiting; counts it when it may. */
export function takeNow(): boolean {
  const now = performance.now();
  if (holding(now) || paceWait(now) > 0 || paced.length) return false;
  pieceAt = now;
  return true;
}
