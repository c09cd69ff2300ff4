// When the user last pressed a key in a terminal. Output of tabs out of view waits for a
// moment after each key (OutputPump's `ready`), so that a flood behind does not compete with
// the echo of what is typed in view for the page's thread.
export const TYPING_HOLD_MS = 60;

let lastKey = -Infinity;

export function keyTyped(now = performance.now()): void {
  lastKey = now;
}

/** Calls `go` once TYPING_HOLD_MS have passed since the last key (at once when they have). */
export function afterTyping(go: () => void): void {
  const wait = lastKey + TYPING_HOLD_MS - performance.now();
  if (wait <= 0) go();
  else setTimeout(() => afterTyping(go), wait);
}
