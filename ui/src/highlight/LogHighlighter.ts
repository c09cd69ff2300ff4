// Colours log output on its way into a terminal (one per terminal pane). Output is held
// until a line is complete (or 20 ms pass without more, or the held text grows past 8192
// characters) so that whole lines are coloured; lines that already carry escape sequences,
// text inside a sequence and everything a full-screen program draws on the alternate screen
// pass unchanged. An escape sequence left open at the end of the held text is kept back
// until it is complete, so colour codes never land inside one.
import { altScreenAfter, GROUND, scan, type SeqState } from './escapes';
import { highlightAroundModes, highlightPiece, type Palette } from './rules';

export type { HighlightClass, Palette } from './rules';
export { highlightPalette } from './rules';

export interface LogHighlighterOptions {
  enabled(): boolean;
  palette(): Palette;
  write(text: string): void;
}

/** A partial line is written after this long without further output. */
export const HOLD_MS = 20;
/** A partial line longer than this is written at once. */
export const HOLD_MAX = 8192;

export class LogHighlighter {
  private pending = '';
  private timer: ReturnType<typeof setTimeout> | null = null;
  // what the terminal has been given so far ends in this sequence state / screen
  private seq: SeqState = GROUND;
  private alt = false;

  constructor(private readonly opts: LogHighlighterOptions) {}

  feed(text: string): void {
    if (!text) return;
    if (!this.opts.enabled()) {
      this.flush();
      this.writeRaw(text);
      return;
    }
    // A held partial line is finished by the chunk's first line end. Joined to the whole
    // chunk, it made a copy of the chunk (most of a flood's output went through it twice):
    // when nothing stays open at that line end, the held line goes first, on its own, and the
    // rest of the chunk is taken as it came. What is written is the same either way.
    let head = '';
    if (this.pending) {
      const first = text.indexOf('\n');
      if (first >= 0 && first + 1 < text.length) {
        const line = this.pending + text.slice(0, first + 1);
        if (scan(this.seq, line).state === GROUND) {
          this.pending = '';
          head = this.colour(line);
          text = text.slice(first + 1);
        }
      }
    }
    this.pending += text;
    const lf = this.pending.lastIndexOf('\n');
    if (lf < 0) {
      if (head) this.opts.write(head);
      if (this.pending.length > HOLD_MAX && !head) this.flushHeld();
      else this.restartTimer();
      return;
    }
    const cut = this.holdFrom(lf + 1);
    const out = this.colour(this.pending.slice(0, cut));
    this.pending = this.pending.slice(cut);
    if (head || out) this.opts.write(head + out);
    if (this.pending) this.restartTimer();
    else this.stopTimer();
  }

  /** Writes everything pending, an unfinished sequence included. */
  flush(): void {
    this.stopTimer();
    if (!this.pending) return;
    const text = this.pending;
    this.pending = '';
    if (this.opts.enabled()) this.emit(text);
    else this.writeRaw(text);
  }

  dispose(): void {
    this.flush();
  }

  /** Whether the output seen so far left the terminal on the alternate screen. */
  get alternateScreen(): boolean {
    return this.alt;
  }

  // The timer's and the size limit's flush: keeps back a trailing unfinished sequence,
  // unless that alone is over the size limit (an endless string must not stall output).
  private flushHeld(): void {
    this.stopTimer();
    if (!this.pending) return;
    if (!this.opts.enabled()) {
      this.flush();
      return;
    }
    let cut = this.holdFrom(this.pending.length);
    if (cut === 0 && this.pending.length > HOLD_MAX) cut = this.pending.length;
    if (cut === 0) return;
    this.emit(this.pending.slice(0, cut));
    this.pending = this.pending.slice(cut);
  }

  // Where, in pending[0, upTo), a sequence begins that is still open at upTo; upTo when
  // none is. A sequence already cut by an earlier over-size write is not held back.
  private holdFrom(upTo: number): number {
    const r = scan(this.seq, this.pending, 0, upTo);
    if (r.state === GROUND) return upTo;
    if (r.openAt === 0 && this.seq !== GROUND) return upTo;
    return r.openAt;
  }

  private emit(text: string): void {
    const out = this.colour(text);
    if (out) this.opts.write(out);
  }

  /** The text coloured, line by line; the sequence state and screen follow it. */
  private colour(text: string): string {
    if (!text) return '';
    const palette = this.opts.palette();
    let out = '';
    let pos = 0;
    for (;;) {
      const nl = text.indexOf('\n', pos);
      const end = nl < 0 ? text.length : nl;
      const piece = text.slice(pos, end);
      const plain = this.seq === GROUND && !this.alt;
      const around = plain && piece.indexOf('\x1b') >= 0 ? highlightAroundModes(piece, palette) : null;
      if (plain && piece.indexOf('\x1b') < 0) {
        out += highlightPiece(piece, palette);
      } else if (around !== null) {
        out += around;
      } else {
        out += piece;
        this.track(piece);
      }
      if (nl < 0) break;
      out += '\n';
      pos = nl + 1;
    }
    return out;
  }

  private writeRaw(text: string): void {
    this.track(text);
    this.opts.write(text);
  }

  private track(text: string): void {
    this.alt = altScreenAfter(this.alt, text);
    this.seq = scan(this.seq, text).state;
  }

  private restartTimer(): void {
    this.stopTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flushHeld();
    }, HOLD_MS);
  }

  private stopTimer(): void {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
  }
}
