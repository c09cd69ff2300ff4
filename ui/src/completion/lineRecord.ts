// Which entered lines become history: the rule, decided from what the terminal showed while
// each line was typed and when the shell moved on from it, never from a later row.
//
// - While a line is typed, the text before the cursor is compared with what was typed: the
//   echo stands behind a shell prompt, or bare (the tty's own echo while a command runs, or
//   behind a program's text: "Working... ", "[Y/n] ", "Key [None]: "), or is not there.
// - A shell prompt is a prompt character at its end ($ # % > ❯ λ, one blank after it at
//   most), a prompt glyph opening the row (➜ ❯ λ), or text ending in a blank with a right
//   prompt beside the command. Any other text ending in a blank is a program's own.
// - An entered line is decided at the line feed that ends its row: shown behind a prompt, it
//   is recorded (a line completed or recalled by the shell is read from the screen, from
//   where the typed text begins up to the right prompt seen while typing); shown bare, it
//   waits for the shell to show it again behind a fresh prompt; not shown at all (a prompt
//   with echo off that nothing recognised), it is dropped and matches nothing later.
// - Lines entered before the shell echoed the one before (typed ahead) and lines shown bare
//   wait for the next prompt row, no longer: there they are recorded when the shell shows
//   them, and dropped when it does not. The next prompt at which a line is typed, and
//   Ctrl+C (the tty throws typed-ahead keys away), end them too.
// - Rows that do not open like the last prompt seen are not read for waiting lines, so a
//   flood of output costs one cell per line feed while lines wait.
import type { IBufferCell, IMarker, Terminal } from '@xterm/xterm';
import { goesOnBelow, readAtCursor, readLine, type ScreenLine } from './screenLine';

/** Entered lines that wait at most. */
const ENTERED_MAX = 16;
/** Text the shell prints more than this far ahead of the command is not read. */
const PROMPT_MAX = 512;

const PROMPT_CHAR_END = /[$#%>❯λ]\s?$/u;
const PROMPT_GLYPH_START = /^\s*[➜❯λ]\s/u;
const HOLDS_PROMPT = /[$#%>❯λ](?:\s|$)|^\s*[➜❯λ]\s/u;

/** Whether `prefix`, the text before a command on its screen line, is a shell prompt. */
export function isShellPrompt(prefix: string, rightPrompt: boolean): boolean {
  if (!/\S/.test(prefix)) return false;
  return PROMPT_CHAR_END.test(prefix) || PROMPT_GLYPH_START.test(prefix) || (rightPrompt && /\s$/.test(prefix));
}

type Shown = 'none' | 'bare' | 'prompt';

/** What the terminal showed of a line while it was typed. */
interface Typing {
  shown: Shown;
  /** The text before the echo, when shown. */
  prompt: string;
  /** The right prompt beside the echo, when there was one. */
  rprompt: string;
  /** The row the echo's screen line starts on, when shown behind a prompt. */
  anchor: IMarker | null;
}

interface Entered extends Typing {
  text: string;
  tainted: boolean;
  /** Decided by the next line feed that ends its row; otherwise waits for a prompt row. */
  next: boolean;
}

type Verdict = { cmd: string; prompt: string } | 'bare' | 'none';

const untyped = (): Typing => ({ shown: 'none', prompt: '', rprompt: '', anchor: null });
const firstChar = (s: string) => [...s][0] ?? '';

export class LineRecord {
  private queue: Entered[] = [];
  private typing: Typing = untyped();
  /** The first character of the last prompt a line was shown behind. */
  private promptHead = '';
  /** Reused for the one cell read per line feed while lines wait. */
  private cell: IBufferCell | undefined;

  constructor(
    private readonly term: Terminal,
    private readonly onRecord: (cmd: string) => void,
  ) {}

  /**
   * Output moved the cursor while a line is typed: `typed` is the line up to the cursor,
   * `atEnd` whether the cursor is at its end.
   */
  observe(typed: string, atEnd: boolean): void {
    if (typed === '') return;
    const at = readAtCursor(this.term, this.rowsFor(typed.length));
    if (!at || !at.before.endsWith(typed)) return;
    const prefix = at.before.slice(0, at.before.length - typed.length);
    const right = atEnd ? at.after : '';
    const rprompt = /^\s/.test(right) && at.usedEnd >= at.cols - 2 ? right.trim() : '';
    const atPrompt = isShellPrompt(prefix, rprompt !== '');
    const t = this.typing;
    if (!atPrompt) {
      if (t.shown !== 'prompt') this.typing = { ...untyped(), shown: 'bare', prompt: prefix };
      return;
    }
    // a prompt where a line is typed is the next prompt of every line still waiting
    this.dropWaiting();
    this.promptHead = firstChar(prefix);
    const buf = this.term.buffer.normal;
    const row = buf.baseY + buf.cursorY - at.up;
    const keep = t.shown === 'prompt' && t.anchor && !t.anchor.isDisposed && t.anchor.line === row;
    if (!keep) {
      t.anchor?.dispose();
      this.typing = { shown: 'prompt', prompt: prefix, rprompt, anchor: this.term.registerMarker(-at.up) ?? null };
    } else {
      t.prompt = prefix;
      if (rprompt) t.rprompt = rprompt;
    }
  }

  /** The line being typed was emptied without being entered. */
  cleared(): void {
    this.typing.anchor?.dispose();
    this.typing = untyped();
  }

  /** A line was entered (Enter reached the shell). */
  entered(text: string, tainted: boolean): void {
    const t = this.typing;
    this.typing = untyped();
    const next = t.shown !== 'bare' && !this.queue.some((e) => e.next);
    // a program that never ends its rows must not make entered lines pile up
    if (this.queue.length >= ENTERED_MAX) this.remove(0);
    this.queue.push({ ...t, text, tainted, next });
  }

  /** How many entered lines wait. */
  waiting(): number {
    return this.queue.length;
  }

  /** Ctrl+C: the tty throws away what was typed ahead. */
  interrupted(): void {
    this.clear();
  }

  clear(): void {
    this.cleared();
    while (this.queue.length > 0) this.remove(0);
  }

  /** The cursor went down a row: the row above it has ended. */
  lineFeed(): void {
    if (this.queue.length === 0) return;
    const buf = this.term.buffer.normal;
    const left = buf.baseY + buf.cursorY - 1;
    const head = this.queue.find((e) => e.next);
    // the shell moves down the rows of a line it redraws with line feeds (which clear the
    // wrap marks): the line ends on the row the cursor leaves for an empty one
    if (head && this.anchorFor(head, left) !== null && goesOnBelow(this.term, left)) return;
    // waiting lines are read only on a row that opens like a prompt, or that is read anyway
    if (!head && !this.mayBePrompt(left)) return;
    let wrapped: ScreenLine | null | undefined;
    for (let i = 0; i < this.queue.length; ) {
      const e = this.queue[i];
      if (e.next) {
        const s = readLine(this.term, left, this.anchorFor(e, left), this.rowsFor(e.text.length));
        const v = s ? judge(e, s) : 'none';
        if (typeof v === 'object') return this.record(i, v);
        if (v === 'bare') {
          // the tty's echo, or behind a program's text: the shell has to show it again
          e.next = false;
          e.shown = 'bare';
          return;
        }
        this.remove(i);
        continue;
      }
      if (wrapped === undefined) wrapped = readLine(this.term, left, null, this.rowsFor(e.text.length));
      if (!wrapped) return;
      const v = judge(e, wrapped);
      if (typeof v === 'object') return this.record(i, v);
      if (HOLDS_PROMPT.test(wrapped.text)) this.remove(i);
      else i++;
    }
  }

  private record(i: number, v: { cmd: string; prompt: string }): void {
    this.remove(i);
    this.promptHead = firstChar(v.prompt);
    this.onRecord(v.cmd);
  }

  private remove(i: number): void {
    const [e] = this.queue.splice(i, 1);
    e?.anchor?.dispose();
  }

  private dropWaiting(): void {
    for (let i = this.queue.length - 1; i >= 0; i--) if (!this.queue[i].next) this.remove(i);
  }

  /** Whether row `r` opens like the last prompt seen (any row does while none was seen). */
  private mayBePrompt(r: number): boolean {
    if (this.promptHead === '') return true;
    const row = this.term.buffer.normal.getLine(r);
    this.cell = row?.getCell(0, this.cell) ?? this.cell;
    return (row && this.cell ? this.cell.getChars() || ' ' : ' ') === this.promptHead;
  }

  /** The first row of a line's screen line, when it was seen behind a prompt not far above. */
  private anchorFor(e: Entered, left: number): number | null {
    const a = e.anchor;
    if (!e.next || !a || a.isDisposed || a.line > left || left - a.line > this.rowsFor(e.text.length)) return null;
    return a.line;
  }

  /** How many rows a line of `n` characters and its prompt may cover at most. */
  private rowsFor(n: number): number {
    return Math.ceil((2 * n + PROMPT_MAX) / Math.max(1, this.term.cols)) + 1;
  }
}

/** How a screen line shows an entered line: the command to record, bare, or not at all. */
function judge(e: Entered, s: ScreenLine): Verdict {
  if (e.tainted) return judgeRead(e, s);
  const v = judgeTyped(e, s);
  // a space typed at a row's end, before a wide character that begins the next row
  return v === 'none' && s.withBlanks !== s.text ? judgeTyped(e, { ...s, text: s.withBlanks }) : v;
}

/** A line typed as it stands: its text behind a prompt, then nothing or a right prompt. */
function judgeTyped(e: Entered, s: ScreenLine): Verdict {
  const { text } = e;
  let bare = false;
  for (let i = s.text.lastIndexOf(text); i >= 0; i = i > 0 ? s.text.lastIndexOf(text, i - 1) : -1) {
    const rest = s.text.slice(i + text.length);
    if (!restIsRightPrompt(e, s, rest)) continue;
    const prefix = s.text.slice(0, i);
    if (isShellPrompt(prefix, rest !== '' || e.rprompt !== '')) return { cmd: text, prompt: prefix };
    bare = true;
  }
  return bare ? 'bare' : 'none';
}

/** Whether what follows a command on its screen line is nothing, or its right prompt. */
function restIsRightPrompt(e: Entered, s: ScreenLine, rest: string): boolean {
  if (rest === '') return true;
  if (!/^\s/.test(rest)) return false;
  const shown = rest.trim();
  if (e.rprompt !== '') return shown === e.rprompt;
  // seen behind its prompt with nothing beside it: nothing may follow
  if (e.shown === 'prompt') return false;
  return s.lastRow.endsWith(shown) && s.lastEnd >= s.cols - 2 && /\s{2}/.test(rest);
}

/**
 * A line the shell completed or recalled: read from the screen from where the typed text
 * begins behind a prompt (of several places, the one that agrees longest with what was
 * typed) up to the right prompt.
 */
function judgeRead(e: Entered, s: ScreenLine): Verdict {
  const typed = e.text.trimStart();
  const word = typed.split(/\s+/)[0];
  if (word === '') return 'none';
  const text = withoutRightPrompt(e, s, typed);
  let best = -1;
  let agree = 0;
  let bare = false;
  for (let i = text.indexOf(word); i >= 0; i = text.indexOf(word, i + 1)) {
    if (!isShellPrompt(text.slice(0, i), e.rprompt !== '')) {
      bare = true;
      continue;
    }
    let n = word.length;
    while (n < typed.length && text[i + n] === typed[n]) n++;
    if (n > agree) {
      best = i;
      agree = n;
    }
  }
  if (best < 0) return bare ? 'bare' : 'none';
  const cmd = text.slice(best).trim();
  return cmd === '' ? 'none' : { cmd, prompt: text.slice(0, best) };
}

/**
 * The screen line's text without its right prompt: the one seen while the line was typed;
 * for a line not seen then, text after a gap of two blanks on the last row that reaches
 * the right edge and was not typed. A line that ends at the edge is no right prompt.
 */
function withoutRightPrompt(e: Entered, s: ScreenLine, typed: string): string {
  if (e.rprompt !== '') return s.text.endsWith(e.rprompt) ? s.text.slice(0, -e.rprompt.length).trimEnd() : s.text;
  if (e.shown === 'prompt') return s.text;
  const m = /\s{2,}(\S+(?:\s\S+)*)$/.exec(s.lastRow);
  if (!m || s.lastEnd < s.cols - 2 || typed.trimEnd().endsWith(m[1])) return s.text;
  return s.text.slice(0, s.text.length - m[0].length);
}
