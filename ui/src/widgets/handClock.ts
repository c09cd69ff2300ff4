// For page tests: the page's clock moved on by hand, so that a test pauses between keys as a
// person does (a question takes no key typed in one run with its coming up) and a machine
// that runs the test slowly changes nothing.
import { TYPING_PAUSE_MS } from './layers';

export interface HandClock {
  /** Moves the clock on by `ms`, a pause that ends a run of typing by default. */
  pause(ms?: number): void;
  restore(): void;
}

// never back: the page remembers the times of the keys of earlier tests; a whole number, so
// that a pause of exactly TYPING_PAUSE_MS measures exactly that (a fraction from the real clock
// made 500 come out as 499.99999999994 now and then)
let now = 0;

export function handClock(): HandClock {
  const real = performance.now;
  now = Math.ceil(Math.max(now, real.call(performance))) + 60_000;
  performance.now = () => now;
  return {
    pause: (ms = TYPING_PAUSE_MS + 1) => void (now += ms),
    restore: () => void (performance.now = real),
  };
}
