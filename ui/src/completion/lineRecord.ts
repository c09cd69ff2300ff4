// Which entered lines become history: the rule, decided from what the terminal showed while
// each line was typed and when the shell moved on from it, never from a later row.
//
// - A line is a command only where this session's shell read it at its own prompt. Shells
//   whose line editor switches bracketed paste on while it reads (ESC[?2004h, off with
//   ESC[?2004l at Enter: bash and zsh from 5.1, fish) are followed: their rows count only
//   while it is on. The prompt itself is learned from the row at which the shell first read
//   a line: its start and its end (a working folder in it may change). A program's
//   question, a REPL's or a here-document's prompt, and text a program left on a row are
//   not it, whatever their last character. A shell that never switches bracketed paste is
//   known by the learned prompt alone.
// - While a line is typed, the text before the cursor is compared with what was typed: the
//   echo stands behind the shell's prompt, or bare (the tty's own echo while a command runs,
//   or behind a program's text: "Working... ", "[Y/n] ", "Key [None]: "), or is not there.
// - An entered line is decided at the line feed that ends its row: shown behind the shell's
//   prompt, it is recorded (a line completed or recalled by the shell is read from the
//   screen, from the prompt's end up to the right prompt); shown bare, it waits for the
//   shell to show it again behind a fresh prompt; not shown at all (a prompt with echo off
//   that nothing recognised), it is dropped and matches nothing later.
// - A right prompt is text beside the command reaching the right edge of the shell's own
//   row (it may change while the line is edited, as zsh's vi mode shows); it never makes a
//   row a prompt.
// - Lines entered while a command runs, or before the shell echoed the one before (typed
//   ahead), and lines shown bare wait for the next rows the shell reads at its prompt, no
//   longer: there they are recorded when the shell shows them, and dropped when it does
//   not. The next prompt at which a line is typed, and Ctrl+C (the tty throws typed-ahead
//   keys away), end them too.
// - Other rows are not read for waiting lines (in a shell that does not switch bracketed
//   paste, only rows that open like the last prompt seen), so a flood of output costs next
//   to nothing per line feed while lines wait.
import type { IBufferCell, IDisposable, IMarker, Terminal } from '@xterm/xterm';
import { goesOnBelow, readAtCursor, readLine, type ScreenLine } from './screenLine';

/** Entered lines that wait at most. */
const ENTERED_MAX = 16;
/** Text the shell prints more than this far ahead of the command is not read. */
const PROMPT_MAX = 512;

const PROMPT_CHAR_END = /[$#%>❯λ]\s?$/u;
const PROMPT_GLYPH_START = /^\s*[➜❯λ]\s/u;
const HOLDS_PROMPT = /[$#%>❯λ](?:\s|$)|^\s*[➜❯λ]\s/u;

/**
 * Whether `prefix`, the text before a command on its screen line, looks like a shell prompt:
 * how the first prompt is told while none was learned in a shell that does not switch
 * bracketed paste.
 */
export function isShellPrompt(prefix: string, rightPrompt: boolean): boolean {
  if (!/\S/.test(prefix)) return false;
  return PROMPT_CHAR_END.test(prefix) || PROMPT_GLYPH_START.test(prefix) || (rightPrompt && /\s$/.test(prefix));
}

/**
 * What changes in a prompt from one command to the next: a word that names a folder (the
 * working folder), numbers (an exit code, the time, a counter), and leading "(venv) " marks.
 */
const FOLDER = /[~/][^\s$#%>\])»→❯:]*/gu;
const NUMBER = /\d+/gu;
const MARKS = /^(?:\s*\([^()\s]*\))+\s+/u;
const HEAD = 3;

/** How the shell's prompt is known again: its start, and whether it ends in a blank or in what. */
export interface PromptShape {
  head: string;
  end: string;
}

const promptForm = (p: string) => p.replace(MARKS, '').replace(FOLDER, '\u0001').replace(NUMBER, '\u0002');

/** The shape of a prompt the shell read a line at. */
export function promptShape(prompt: string): PromptShape | null {
  const f = promptForm(prompt);
  if (!/\S/.test(f)) return null;
  const last = [...f].pop() ?? '';
  return { head: [...f].slice(0, HEAD).join(''), end: /\s/.test(last) ? ' ' : last };
}

/**
 * Whether `prefix`, the text before a command on its screen line, holds the shell's prompt
 * of this shape at its end (output left before it on the row is allowed).
 */
export function isPromptOf(shape: PromptShape, prefix: string): boolean {
  const f = promptForm(prefix);
  if (!f.includes(shape.head)) return false;
  return shape.end === ' ' ? /\s$/.test(f) : f.endsWith(shape.end);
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
  /** What stood before the cursor when typing began while the shell read (its prompt). */
  readPrompt: string;
}

interface Entered extends Typing {
  text: string;
  tainted: boolean;
  /** Decided by the next line feed that ends its row; otherwise waits for a prompt row. */
  next: boolean;
}

type Verdict = { cmd: string; prompt: string } | 'bare' | 'none';

/** How a row that ended is read: which prefix is the shell's prompt, and whether it is the shell's own row. */
interface RowRule {
  isPrompt(prefix: string, rightPrompt: boolean): boolean;
  /** The row was written while the shell read a line (its right-edge text is the shell's). */
  shellRow: boolean;
}

const untyped = (): Typing => ({ shown: 'none', prompt: '', rprompt: '', anchor: null, readPrompt: '' });
const firstChar = (s: string) => [...s][0] ?? '';
const has2004 = (params: (number | number[])[]) => params.some((p) => p === 2004);

export class LineRecord {
  private queue: Entered[] = [];
  private typing: Typing = untyped();
  /** The first character of the last prompt a line was shown behind. */
  private promptHead = '';
  /** Reused for the one cell read per line feed while lines wait. */
  private cell: IBufferCell | undefined;
  /** The shell's prompt, learned where it first read a line. */
  private shape: PromptShape | null = null;
  /** The shell switches bracketed paste on while it reads a line. */
  private pasteShell = false;
  /** Bracketed paste is on: a line editor reads. */
  private reading = false;
  /** A line feed came while it was on. */
  private fedWhileReading = false;
  /** It went off on the cursor's row, which has not ended yet (zsh: before its line feed). */
  private readEndsHere = false;
  /** What stood before the cursor when the first key was typed while it was on ('' once used). */
  private readPrompt: string | null = null;
  private readonly hooks: IDisposable[] = [];

  constructor(
    private readonly term: Terminal,
    private readonly onRecord: (cmd: string) => void,
  ) {
    const parser = (term as Partial<Terminal>).parser;
    if (parser) {
      this.hooks.push(
        parser.registerCsiHandler({ prefix: '?', final: 'h' }, (p) => (has2004(p) && this.readOn(), false)),
        parser.registerCsiHandler({ prefix: '?', final: 'l' }, (p) => (has2004(p) && this.readOff(), false)),
      );
    }
  }

  private readOn(): void {
    this.reading = true;
    this.fedWhileReading = false;
    this.readEndsHere = false;
    this.readPrompt = null;
  }

  /** A key is typed: the first one while the shell reads finds its prompt before the cursor. */
  keyed(): void {
    if (!this.reading || this.readPrompt !== null) return;
    this.readPrompt = readAtCursor(this.term, this.rowsFor(0))?.before ?? '';
  }

  private readOff(): void {
    if (!this.reading) return;
    this.reading = false;
    // bash ends the row before it switches off; zsh switches off, then ends the row (a
    // full-screen program that switched it ends no row of the normal screen)
    const buf = this.term.buffer;
    this.readEndsHere = buf.active.type === 'normal' && !(this.fedWhileReading && buf.normal.cursorX === 0);
  }

  /** Whether `prefix` is the shell's prompt on a row read (or not) by a line editor. */
  private isPrompt(prefix: string, rightPrompt: boolean, readRow: boolean): boolean {
    if (!/\S/.test(prefix)) return false;
    if (this.pasteShell && !readRow) return false;
    if (this.shape) return isPromptOf(this.shape, prefix);
    // the first line: any prompt a line editor read it at; else one that looks like a shell's
    return readRow || isShellPrompt(prefix, rightPrompt);
  }

  /** The row just left holds the shell's prompt: to end lines that wait for it. */
  private holdsPrompt(text: string, readRow: boolean): boolean {
    if (this.pasteShell && !readRow) return false;
    if (this.shape) return promptForm(text).includes(this.shape.head);
    return HOLDS_PROMPT.test(text);
  }

  private learn(prompt: string, readRow: boolean): void {
    if (!this.shape) this.shape = promptShape(prompt);
    if (readRow && this.shape) this.pasteShell = true;
  }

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
    const atPrompt = this.isPrompt(prefix, rprompt !== '', this.reading);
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
      this.typing = { ...untyped(), shown: 'prompt', prompt: prefix, rprompt, anchor: this.term.registerMarker(-at.up) ?? null };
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
    // the prompt found while the shell reads belongs to the first line entered there
    t.readPrompt = this.reading ? (this.readPrompt ?? '') : '';
    if (this.reading) this.readPrompt = '';
    // entered while a command runs: only the shell's next prompt can show it
    const next = t.shown !== 'bare' && (this.reading || !this.pasteShell) && !this.queue.some((e) => e.next);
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

  /** The session ended: the shell of the next one is learned anew. */
  forget(): void {
    this.clear();
    this.shape = null;
    this.pasteShell = false;
    this.reading = false;
    this.readEndsHere = false;
    this.readPrompt = null;
    this.promptHead = '';
  }

  dispose(): void {
    this.clear();
    for (const h of this.hooks.splice(0)) h.dispose();
  }

  /** The cursor went down a row: the row above it has ended. */
  lineFeed(): void {
    const readRow = this.reading || this.readEndsHere;
    if (this.reading) this.fedWhileReading = true;
    this.readEndsHere = false;
    if (this.queue.length === 0) return;
    const buf = this.term.buffer.normal;
    const left = buf.baseY + buf.cursorY - 1;
    const head = this.queue.find((e) => e.next);
    // the shell moves down the rows of a line it redraws with line feeds (which clear the
    // wrap marks): the line ends on the row the cursor leaves for an empty one
    if (head && this.anchorFor(head, left) !== null && goesOnBelow(this.term, left)) return;
    // waiting lines are read only on a row the shell read, or one that opens like a prompt
    if (!head && (this.pasteShell ? !readRow : !this.mayBePrompt(left))) return;
    const rule: RowRule = {
      isPrompt: (prefix, right) => this.isPrompt(prefix, right, readRow),
      // the session's first line editor is its shell's
      shellRow: readRow && (this.pasteShell || !this.shape),
    };
    let wrapped: ScreenLine | null | undefined;
    for (let i = 0; i < this.queue.length; ) {
      const e = this.queue[i];
      if (e.next) {
        const s = readLine(this.term, left, this.anchorFor(e, left), this.rowsFor(e.text.length));
        const v = s ? judge(e, s, rule) : 'none';
        if (typeof v === 'object') return this.record(i, v, readRow);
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
      const v = judge(e, wrapped, rule);
      if (typeof v === 'object') return this.record(i, v, readRow);
      if (this.holdsPrompt(wrapped.text, readRow)) this.remove(i);
      else i++;
    }
  }

  private record(i: number, v: { cmd: string; prompt: string }, readRow: boolean): void {
    this.remove(i);
    this.learn(v.prompt, readRow);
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
function judge(e: Entered, s: ScreenLine, rule: RowRule): Verdict {
  if (e.tainted) return judgeRead(e, s, rule);
  const v = judgeTyped(e, s, rule);
  // a space typed at a row's end, before a wide character that begins the next row
  return v === 'none' && s.withBlanks !== s.text ? judgeTyped(e, { ...s, text: s.withBlanks }, rule) : v;
}

/** A line typed as it stands: its text behind a prompt, then nothing or a right prompt. */
function judgeTyped(e: Entered, s: ScreenLine, rule: RowRule): Verdict {
  const { text } = e;
  let bare = false;
  for (let i = s.text.lastIndexOf(text); i >= 0; i = i > 0 ? s.text.lastIndexOf(text, i - 1) : -1) {
    const rest = s.text.slice(i + text.length);
    if (!restIsRightPrompt(e, s, rest, rule)) continue;
    const prefix = s.text.slice(0, i);
    if (rule.isPrompt(prefix, rest !== '' || e.rprompt !== '')) return { cmd: text, prompt: prefix };
    bare = true;
  }
  return bare ? 'bare' : 'none';
}

/** Text after a gap of two blanks that reaches the right edge of a screen line's last row. */
function atRightEdge(s: ScreenLine, rest: string): boolean {
  const shown = rest.trim();
  return s.lastRow.endsWith(shown) && s.lastEnd >= s.cols - 2 && /\s{2}/.test(rest);
}

/** Whether what follows a command on its screen line is nothing, or its right prompt. */
function restIsRightPrompt(e: Entered, s: ScreenLine, rest: string, rule: RowRule): boolean {
  if (rest === '') return true;
  if (!/^\s/.test(rest)) return false;
  if (e.rprompt !== '' && rest.trim() === e.rprompt) return true;
  // on the shell's own row the right prompt may have changed since (zsh's vi mode on Esc)
  if (rule.shellRow) return atRightEdge(s, rest);
  // seen behind its prompt with or without a right prompt: nothing else may follow
  if (e.rprompt !== '' || e.shown === 'prompt') return false;
  return atRightEdge(s, rest);
}

/**
 * A line the shell completed, recalled or found (Ctrl+R): read from the screen from where
 * the shell's prompt ends up to the right prompt: where it ended when typing began, else of
 * several places where the typed text begins, the one that agrees longest with it.
 */
function judgeRead(e: Entered, s: ScreenLine, rule: RowRule): Verdict {
  const typed = e.text.trimStart();
  const word = typed.split(/\s+/)[0];
  if (word === '') return 'none';
  const text = withoutRightPrompt(e, s, typed, rule);
  // on the row the shell read it at, the command begins where its prompt ended when typing
  // began, whatever was typed (a search at Ctrl+R)
  const p = e.readPrompt;
  if (rule.shellRow && p !== '' && text.startsWith(p) && rule.isPrompt(p, e.rprompt !== '')) {
    const cmd = text.slice(p.length).trim();
    return cmd === '' ? 'none' : { cmd, prompt: p };
  }
  let best = -1;
  let agree = 0;
  let bare = false;
  for (let i = text.indexOf(word); i >= 0; i = text.indexOf(word, i + 1)) {
    if (!rule.isPrompt(text.slice(0, i), e.rprompt !== '')) {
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
 * on the shell's own row, or for a line not seen then, text after a gap of two blanks on
 * the last row that reaches the right edge and was not typed. A line that ends at the edge
 * is no right prompt.
 */
function withoutRightPrompt(e: Entered, s: ScreenLine, typed: string, rule: RowRule): string {
  if (e.rprompt !== '' && s.text.endsWith(e.rprompt)) return s.text.slice(0, -e.rprompt.length).trimEnd();
  if (!rule.shellRow && (e.rprompt !== '' || e.shown === 'prompt')) return s.text;
  const m = /\s{2,}(\S+(?:\s\S+)*)$/.exec(s.lastRow);
  if (!m || s.lastEnd < s.cols - 2 || typed.trimEnd().endsWith(m[1])) return s.text;
  return s.text.slice(0, s.text.length - m[0].length);
}
