// Which entered lines become history: the rule, decided from what the terminal showed while
// each line was typed and when the shell moved on from it, never from a later row. A prompt's
// form is promptForm.ts's, what a command line announces and whether it is finished is
// commandLine.ts's, how a screen line shows an entered line is lineVerdict.ts's.
//
// - A line is a command only where a shell of this session read it at its own prompt. A line
//   editor that switches bracketed paste on while it reads (ESC[?2004h, off with ESC[?2004l
//   at Enter: bash and zsh from 5.1, fish, and also sqlite3, psql, `read -e`) says that it
//   reads, not whose it is. Whose is told by what started it: the login, or a command the
//   shell ran at its own prompt that starts a shell, a login or a hop (`sudo -i`, `su -`,
//   `ssh host`, `zsh`, `exec dash`, `docker exec -it … bash`), that changes the prompt and runs
//   nothing else (`PS1=…`, `bind …`: the same shell), or that runs a file in the shell itself
//   (`source`, `.`: the same shell, its prompt maybe changed, and the file may ask). After any
//   other command (`echo`, `cd`, `export X=…` included) a prompt not known as a shell's is a
//   program's: its lines are never recorded.
// - A shell's prompt is known by its whole form with what changes left out: the working
//   folder (also with blanks in it), numbers, status marks and groups such as `[1] `, `✘`,
//   `(venv) `, `(main *)`; what stood on the row before the line editor drew it (a program's
//   unfinished row: "Vault token: ", "Working... "; keys the tty echoed) is not part of it.
//   The forms of the shells seen are kept as a stack: the prompt of a shell further down
//   coming back means the shells above it have ended; a shell started again whose prompt
//   looks like the one on top replaces it (`exec bash`, a hop from web1 to web2 and back).
// - A new prompt that ends like a question (":", "?", "]", ")", ".", a letter: "[y/N] ",
//   "(yes/no) ") is never a new shell's: a question may be asked again and again, also by an
//   rc file before the shell's first prompt. After a command that changes the prompt any new
//   prompt is taken at once. Where something may ask first (the login, a shell started, whose
//   rc file may ask; `source`/`.`) a new prompt that ends like one is taken only once it comes
//   back after the line typed at it, drawn again or with the next line behind it: till then
//   that line is held, and lines at other new prompts are not taken (a program it ran, psql
//   or sqlite3, reads them; or it answered the rc file and the shell's own prompt came). A
//   known shell's prompt coming instead says it was an answer. An rc question that ends like
//   a prompt looks like a shell whose first command opens its own line editor until its
//   prompt is back: the secret side wins, no line of the session is kept then.
// - A command line the shell reads more rows of (an open quote, a trailing `\`, an open loop,
//   `if`, `case` or `{`, a here-document) is recorded by its first row; the rows after it are
//   its rest, never recorded, up to the row that finishes it; what it announces is told by
//   the whole. A line typed behind a shell's prompt again ends it (the shell gave it up).
// - The shell's own "command not found" for a line's first word, on the first row after it,
//   says it was no command: a command is kept only once that row has ended without it (or
//   the shell reads again first), and a held line (a password typed on after `sudo -i`) is
//   not kept when its prompt comes back.
// - A shell that switches bracketed paste reads only on rows where it is on (learned from
//   the row of its first command, again after one that starts a shell or changes the prompt:
//   `bind` may switch it off); a new prompt on another row is only a newly started shell's,
//   and a plain `read` in a file it sources asks on such a row. In a shell that does not
//   switch it, its prompt alone tells.
// - While a line is typed, the text before the cursor is compared with what was typed: the
//   echo stands behind a shell's prompt, or bare (the tty's own echo while a command runs,
//   or behind a program's text: "Working... ", "[Y/n] ", "Key [None]: "), or is not there.
//   The prompt a line editor read a line at is what stood before the cursor when it began,
//   without the keys typed ahead that it drew again behind it; keys typed ahead that it did
//   not draw went to something else (a one-key answer) and are no part of the line.
// - An entered line is decided at the line feed that ends its row: shown behind a shell's
//   prompt, it is recorded (a line completed or recalled by the shell is read from the
//   screen, from the prompt's end up to the right prompt, on the row where the shell drew
//   them last, below a list of candidates); shown bare, it waits for the shell to show it
//   again behind a fresh prompt; not shown at all (a prompt with echo off that nothing
//   recognised), it is dropped and matches nothing later.
// - A right prompt is text beside the command reaching the right edge of the shell's own
//   row (it may change while the line is edited, as zsh's vi mode shows); it never makes a
//   row a prompt.
// - Lines entered while a command runs (no line editor reads, nor stands the cursor behind a
//   shell's prompt), or before the shell echoed the one before (typed ahead), and lines
//   shown bare wait for the next rows a shell reads at its prompt, whatever rows come before:
//   there they are recorded when the shell shows them, and dropped when it does not. The
//   next prompt at which a line is typed, and Ctrl+C (the tty throws typed-ahead keys
//   away), end them too.
// - Other rows are not read for waiting lines (in a shell that does not switch bracketed
//   paste, only rows that open like its last prompt, compared cell by cell), so a flood of
//   output costs next to nothing per line feed while lines wait.
import type { IDisposable, Terminal } from '@xterm/xterm';
import { endsShell, nextPrompt, notFound, unfinished, type Expect } from './commandLine';
import { endsLikePrompt, HOLDS_PROMPT, isPromptOf, openingOf, plain, promptForm, samePrompt, type PromptForm } from './promptForm';
import { judge, type Entered, type RowRule, type Typing, type Verdict } from './lineVerdict';
import { goesOnBelow, lastRowOpening, readAtCursor, readLine, rowOpensWith, type ScreenLine } from './screenLine';

/** Entered lines that wait at most. */
const ENTERED_MAX = 16;
/** Text the shell prints more than this far ahead of the command is not read. */
const PROMPT_MAX = 512;
/** Shells kept at most, one inside the other. */
const SHELLS_MAX = 8;
/** Rows of one command the shell reads at most (continuation rows); a longer one is let go. */
const ROWS_MAX = 256;

/** A shell of the session, by its prompt. */
interface Shell {
  form: PromptForm;
  /** It switches bracketed paste on while it reads (learned again after a command that may change it). */
  paste: boolean;
  /** How its last prompt opened its row. */
  opening: string;
}

/** Whose a prompt is: a shell of the stack (its index), a new shell's, or no shell's (null). */
type Owner = number | 'new' | null;

/** A line typed at a prompt not known yet where something may ask, until that prompt comes back. */
interface Held {
  cmd: string;
  prompt: string;
  readRow: boolean;
  /** The shell answered it with its own "command not found": not kept when the prompt is a shell's. */
  notFound: boolean;
  /** The command with the rows the shell read of it after this one, once finished. */
  whole: string;
  /** The shell its prompt would make known, once asked (null: it announced a new prompt). */
  reader?: { paste: boolean; opening: string } | null;
  /** The form of its prompt, once asked: it is compared with each prompt drawn while it is held. */
  form?: PromptForm | null;
}

const untyped = (): Typing => ({ shown: 'none', prompt: '', rprompt: '', anchor: null, readPrompt: '', ownPrompt: '' });
const has2004 = (params: (number | number[])[]) => params.some((p) => p === 2004);

export class LineRecord {
  private queue: Entered[] = [];
  private typing: Typing = untyped();
  /** The shells seen, the one reading now on top. */
  private shells: Shell[] = [];
  /** Whose the next prompt not known is: the session began, or the shell's last command tells. */
  private expect: Expect = 'shell';
  private held: Held | null = null;
  /** A command line not finished yet (its rows so far): the rows the shell reads next are its rest. */
  private open: string | null = null;
  /**
   * The line whose first row of output the next line feed ends: a command the shell ran, kept
   * once that row is not the shell's "command not found" for it (or the shell reads again
   * first), or the held line.
   */
  private answered: { cmd: string; held: Held | null } | null = null;
  /** Bracketed paste is on: a line editor reads. */
  private reading = false;
  /** A line feed came while it was on. */
  private fedWhileReading = false;
  /** It went off on the cursor's row, which has not ended yet (zsh: before its line feed). */
  private readEndsHere = false;
  /** What stood before the cursor when it went on (bash and fish draw their prompt after it, zsh before). */
  private readStart = '';
  /** What stood before the cursor when the first key was typed while it was on ('' once used). */
  private readPrompt: string | null = null;
  /** That prompt alone, without output or echoed keys before it on the row. */
  private readOwn = '';
  /** Keys typed ahead that the line editor had not drawn when the first key was typed while it read. */
  private undrawn = '';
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
    // the shell reads again: what it printed for the command before has come
    this.settle();
    this.reading = true;
    this.fedWhileReading = false;
    this.readEndsHere = false;
    this.readPrompt = null;
    this.undrawn = '';
    this.readStart = readAtCursor(this.term, this.rowsFor(0))?.before ?? '';
  }

  /**
   * A key is typed, `ahead` the line typed before it: the first key while a line editor reads
   * finds its prompt before the cursor, without the keys typed ahead that it drew behind it.
   * Keys typed ahead that it has not drawn (yet) may have gone to something else (a one-key
   * answer, `read -k 1`): the line entered here is looked for also without them.
   */
  keyed(ahead: string): void {
    if (!this.reading || this.readPrompt !== null) return;
    const before = readAtCursor(this.term, this.rowsFor(ahead.length))?.before ?? '';
    const drawnAhead = ahead === '' || before.endsWith(ahead);
    const p = drawnAhead ? before.slice(0, before.length - ahead.length) : before;
    this.readPrompt = p;
    // drawn after bracketed paste went on (bash, fish), the prompt is what came since
    const drawn = p.startsWith(this.readStart) ? p.slice(this.readStart.length) : '';
    this.readOwn = /\S/.test(drawn) ? drawn : p;
    this.undrawn = drawnAhead ? '' : ahead;
  }

  private readOff(): void {
    if (!this.reading) return;
    this.reading = false;
    // bash ends the row before it switches off; zsh switches off, then ends the row (a
    // full-screen program that switched it ends no row of the normal screen)
    const buf = this.term.buffer;
    this.readEndsHere = buf.active.type === 'normal' && !(this.fedWhileReading && buf.normal.cursorX === 0);
  }

  private top(): Shell | undefined {
    return this.shells[this.shells.length - 1];
  }

  /**
   * Whose prompt `prefix` is, on a row read (or not) by a line editor: a shell that switches
   * bracketed paste reads only on rows read (unless its last command may have switched it off),
   * and only a shell started anew may show a new prompt on another row.
   */
  private ownerOf(prefix: string, readRow: boolean): Owner {
    if (!/\S/.test(prefix)) return null;
    const top = this.shells.length - 1;
    for (let i = top; i >= 0; i--) {
      const s = this.shells[i];
      if ((!s.paste || readRow || (this.expect && i === top)) && isPromptOf(s.form, prefix)) return i;
    }
    if (this.expect === 'shell') return 'new';
    if ((this.expect === 'prompt' || this.expect === 'source') && (readRow || !this.shells[top]?.paste)) return 'new';
    return null;
  }

  /**
   * Whether `prefix` is a shell's prompt. A new one: after a command that changed the prompt
   * and runs nothing else, on a row a line editor read or when it ends like a prompt; where
   * something may ask first (a login, a new shell's rc file, a sourced file) only when it ends
   * like a prompt, and its line is held until it comes back (record).
   */
  private isPrompt(prefix: string, readRow: boolean, rightPrompt = false): boolean {
    const o = this.ownerOf(prefix, readRow);
    if (o !== 'new') return o !== null;
    return (this.expect === 'prompt' && readRow) || endsLikePrompt(prefix, rightPrompt);
  }

  /** The row just left holds a shell's prompt: to end lines that wait for it. */
  private holdsPrompt(text: string, readRow: boolean): boolean {
    if (this.reader()?.paste && !readRow) return false;
    const p = plain(text);
    return this.shells.some((s) => s.form.within.test(p)) || (this.expect !== null && HOLDS_PROMPT.test(text));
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
    const atPrompt = this.isPrompt(prefix, this.reading, rprompt !== '');
    const t = this.typing;
    if (!atPrompt) {
      if (t.shown !== 'prompt') this.typing = { ...untyped(), shown: 'bare', prompt: prefix };
      return;
    }
    // a prompt where a line is typed is the next prompt of every line still waiting
    this.dropWaiting();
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
    // a row of a command not finished: never a command, unless typed behind a shell's prompt
    // again (the shell gave the command up: Ctrl+C it did not see, a syntax error)
    if (this.open !== null && t.shown !== 'prompt') {
      t.anchor?.dispose();
      this.continued(text);
      return;
    }
    this.open = null;
    // the prompt found while the shell reads belongs to the first line entered there
    t.readPrompt = this.reading ? (this.readPrompt ?? '') : '';
    t.ownPrompt = this.reading && this.readPrompt !== null ? this.readOwn : '';
    if (this.reading) this.readPrompt = '';
    // entered while a command runs: only a shell's next prompt can show it
    const next = t.shown !== 'bare' && this.readsNow(t, text) && !this.queue.some((e) => e.next);
    // a program that never ends its rows must not make entered lines pile up
    if (this.queue.length >= ENTERED_MAX) this.remove(0);
    // without keys typed ahead that something else may have read
    const cut = this.undrawn !== '' && text.startsWith(this.undrawn) ? text.slice(this.undrawn.length) : '';
    this.undrawn = '';
    this.queue.push({ ...t, text, tainted, next, cut });
  }

  /**
   * Whether a line editor, or the shell at its prompt, reads the line entered now: in a shell
   * that does not switch bracketed paste, the line was seen behind its prompt, or the cursor
   * stands behind it (the echo not come yet, or part of it).
   */
  private readsNow(t: Typing, text: string): boolean {
    if (this.reading || t.shown === 'prompt') return true;
    if (this.reader()?.paste) return false;
    const before = readAtCursor(this.term, this.rowsFor(text.length))?.before ?? '';
    let k = Math.min(text.length, before.length);
    while (k > 0 && !before.endsWith(text.slice(0, k))) k--;
    return this.isPrompt(before.slice(0, before.length - k), false);
  }

  /** How many entered lines wait. */
  waiting(): number {
    return this.queue.length;
  }

  /** Ctrl+C: the tty throws away what was typed ahead; a command not finished is given up. */
  interrupted(): void {
    this.clear();
    this.open = null;
  }

  clear(): void {
    this.cleared();
    while (this.queue.length > 0) this.remove(0);
  }

  /** The session ended: the shells of the next one are learned anew. */
  forget(): void {
    this.clear();
    this.shells = [];
    this.expect = 'shell';
    this.held = null;
    this.open = null;
    this.answered = null;
    this.reading = false;
    this.readEndsHere = false;
    this.readPrompt = null;
    this.readStart = '';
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
    if (this.answered) this.firstRow();
    if (this.queue.length === 0) return;
    let head: Entered | undefined;
    for (const e of this.queue) if (e.next) head ??= e;
    // waiting lines are read only on a row a line editor read, or one that opens like a prompt
    if (!head && !readRow && this.reader()?.paste) return;
    const buf = this.term.buffer.normal;
    const left = buf.baseY + buf.cursorY - 1;
    if (!head && !readRow && !this.opensLikePrompt(left)) return;
    // the shell moves down the rows of a line it redraws with line feeds (which clear the
    // wrap marks): the line ends on the row the cursor leaves for an empty one
    if (head && this.anchorFor(head, left) !== null && goesOnBelow(this.term, left)) return;
    const rule: RowRule = {
      isPrompt: (prefix, right) => this.isPrompt(prefix, readRow, right),
      shellRow: readRow && this.top()?.paste !== false,
    };
    let wrapped: ScreenLine | null | undefined;
    for (let i = 0; i < this.queue.length; ) {
      const e = this.queue[i];
      if (e.next) {
        const s = readLine(this.term, left, this.anchorFor(e, left), this.rowsFor(e.text.length));
        const v = s ? this.judged(e, s, rule) : 'none';
        if (typeof v === 'object') return this.record(i, v, e, readRow);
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
      const v = this.judged(e, wrapped, rule);
      if (typeof v === 'object') return this.record(i, v, e, readRow);
      if (this.holdsPrompt(wrapped.text, readRow)) this.remove(i);
      else i++;
    }
  }

  /** How a screen line shows an entered line, also without keys typed ahead the line editor never drew. */
  private judged(e: Entered, s: ScreenLine, rule: RowRule): Verdict {
    const v = judge(e, s, rule);
    return v === 'none' && e.cut !== '' ? judge({ ...e, text: e.cut }, s, rule) : v;
  }

  /** A line shown behind a shell's prompt (a known one's, a new one's, or a held line's). */
  private record(i: number, v: { cmd: string; prompt: string }, e: Entered, readRow: boolean): void {
    this.remove(i);
    if (this.held && !this.resolve(v.prompt, readRow, false)) return;
    const o = this.ownerOf(v.prompt, readRow);
    if (o === null) return;
    if (o === 'new') {
      if (this.expect === 'shell' || this.expect === 'source') {
        // the login, a new shell's rc file or the sourced file may have asked: held until
        // this prompt comes back
        this.held = { cmd: v.cmd, prompt: this.promptAlone(v.prompt, e), readRow, notFound: false, whole: v.cmd };
        this.answered = { cmd: v.cmd, held: this.held };
        // its rest, when it is not finished, is no line of its own
        if (unfinished(v.cmd)) {
          this.open = v.cmd;
          this.continuedFrom(i, v.cmd);
        }
        return;
      }
      this.adopt(this.promptAlone(v.prompt, e), readRow);
    } else {
      // a shell further down is back: the ones above it ended; a command that started a
      // shell whose prompt looks like one further down put a new one on the stack, one like
      // the shell on top replaces it (a shell started again, `exec bash`, a hop to a host alike)
      if (this.expect === 'shell' && o < this.shells.length - 1) this.shells.push({ ...this.shells[o] });
      else this.shells.length = o + 1;
      if (this.shells.length > SHELLS_MAX) this.shells.shift();
      const s = this.top()!;
      if (this.expect) s.paste = readRow;
      s.opening = openingOf(this.promptAlone(v.prompt, e));
    }
    this.ran(v.cmd);
    this.answered = { cmd: v.cmd, held: null };
    this.continuedFrom(i, v.cmd);
  }

  /**
   * With a line held, a line is shown behind `prompt`, or the shell drew it (`drawn`) with
   * nothing typed yet: whether that line is read on. The held line was a command when its
   * prompt is back, or when it announced another one (a hop, a shell, `PS1=`) and this one is
   * not a known shell's; a line at another new prompt was typed to what the held one ran, or
   * the held one answered an rc's question: neither is taken until a shell's prompt is known
   * (a shell whose first command opens its own line editor, psql or sqlite3, and an rc that
   * asks in a line editor look alike until the first prompt is back). At a known shell's
   * prompt the held line was an answer, unless it ended the new shell (`exit`). A line held
   * on a row no line editor read is not taken at a prompt one reads: a shell that switches
   * bracketed paste draws each of its prompts with it, a plain `read` does not.
   */
  private resolve(prompt: string, readRow: boolean, drawn: boolean): boolean {
    const h = this.held!;
    if (h.form === undefined) h.form = promptForm(h.prompt);
    const back = samePrompt(h.prompt, prompt, h.form) && (h.readRow || !readRow);
    const known = this.ownerOf(prompt, readRow) !== 'new';
    if (back || (!drawn && !known && nextPrompt(h.whole) !== null) || (known && endsShell(h.whole))) {
      this.held = null;
      // its first row of output has ended, or is the prompt drawn again
      if (this.answered?.held === h) this.answered = null;
      this.adopt(h.prompt, h.readRow);
      this.ran(h.cmd, h.whole);
      if (!h.notFound) this.onRecord(h.cmd);
      return true;
    }
    // a known shell's prompt, also drawn: the held line answered something
    if (known) this.held = null;
    return known && !drawn;
  }

  /**
   * Output was written: a prompt drawn again at the cursor with nothing typed behind it yet
   * is back after the line held at it; a known shell's says the command before has ended.
   */
  written(typed: string): void {
    if ((!this.held && !this.answered) || typed !== '') return;
    const before = readAtCursor(this.term, this.rowsFor(0))?.before ?? '';
    if (!/\S/.test(before)) return;
    if (this.held) this.resolve(before, this.reading, true);
    else if (typeof this.ownerOf(before, this.reading) === 'number') this.settle();
  }

  /** The prompt a line was shown behind, without what stood on the row before the line editor drew it. */
  private promptAlone(prompt: string, e: Entered): string {
    return e.ownPrompt !== '' && prompt.endsWith(e.ownPrompt) ? e.ownPrompt : prompt;
  }

  /** A new shell, known by this prompt from now on. */
  private adopt(prompt: string, readRow: boolean): void {
    const form = promptForm(prompt);
    if (!form) return;
    if (this.shells.length >= SHELLS_MAX) this.shells.shift();
    this.shells.push({ form, paste: readRow, opening: openingOf(prompt) });
  }

  /**
   * A shell ran `cmd` at its prompt, or read its first row. What the next prompt is comes from
   * the whole command once finished.
   */
  private ran(cmd: string, whole?: string): void {
    if (whole === undefined && unfinished(cmd)) {
      this.open = cmd;
      this.expect = null;
    } else this.expect = nextPrompt(whole ?? cmd);
  }

  /** A row the shell read of the command not finished: its rest, never recorded. */
  private continued(text: string): void {
    const cmd = `${this.open}\n${text}`;
    if (unfinished(cmd) && cmd.split('\n').length < ROWS_MAX) this.open = cmd;
    else {
      this.open = null;
      // a held line's whole command tells once its prompt is known as a shell's
      if (this.held && cmd.startsWith(this.held.cmd)) {
        this.held.whole = cmd;
        this.held.reader = undefined;
      } else this.expect = nextPrompt(cmd);
    }
  }

  /** Lines entered after `cmd` (from `i` on) before it was read: rows of it when it is not finished. */
  private continuedFrom(i: number, cmd: string): void {
    if (this.open === null || !this.open.endsWith(cmd)) return;
    while (this.open !== null && this.queue.length > i) {
      const e = this.queue[i];
      this.remove(i);
      this.continued(e.text);
    }
  }

  /**
   * The first row of output after the command the shell ran or the line held has ended: the
   * shell's own "command not found" for its first word says it was no command (a password
   * typed on after `sudo -i` that root's shell ran, typed on at a prompt): it is not kept.
   */
  private firstRow(): void {
    const a = this.answered!;
    this.answered = null;
    const buf = this.term.buffer.normal;
    const row = readLine(this.term, buf.baseY + buf.cursorY - 1, null, this.rowsFor(a.cmd.length))?.text ?? '';
    if (notFound(row, a.cmd)) {
      if (a.held) a.held.notFound = true;
    } else if (!a.held) this.onRecord(a.cmd);
  }

  /** The command the shell ran is kept before its first row of output has ended: the shell reads again, or drew its prompt. */
  private settle(): void {
    const a = this.answered;
    if (!a || a.held) return;
    this.answered = null;
    this.onRecord(a.cmd);
  }

  private remove(i: number): void {
    const [e] = this.queue.splice(i, 1);
    e?.anchor?.dispose();
  }

  private dropWaiting(): void {
    for (let i = this.queue.length - 1; i >= 0; i--) if (!this.queue[i].next) this.remove(i);
  }

  /**
   * The shell whose prompt waiting lines are looked for at, when only its prompt can show
   * them: the one on top, or the one a held line would make known (lines at other new
   * prompts are not taken meanwhile); none while a new prompt is awaited.
   */
  private reader(): { paste: boolean; opening: string } | undefined {
    const h = this.held;
    if (h) {
      // asked once per held line and its rows: a flood passes here at every line feed
      h.reader ??= nextPrompt(h.whole) === null ? { paste: h.readRow, opening: openingOf(h.prompt) } : null;
      if (h.reader) return h.reader;
    }
    return this.expect ? undefined : this.top();
  }

  /** Whether row `r` opens like the prompt of the shell waiting lines are looked for at (any row does while a new prompt is awaited). */
  private opensLikePrompt(r: number): boolean {
    const s = this.reader();
    return !s || s.opening === '' || rowOpensWith(this.term, r, s.opening);
  }

  /**
   * The first row of a line's screen line, when it was seen behind a prompt not far above:
   * the last row below it that opens with the prompt the line editor read it at, where it
   * drew its prompt and the line again (below a list of candidates).
   */
  private anchorFor(e: Entered, left: number): number | null {
    const a = e.anchor;
    if (!e.next || !a || a.isDisposed || a.line > left || left - a.line > this.rowsFor(e.text.length)) return null;
    return (e.readPrompt !== '' ? lastRowOpening(this.term, left, a.line, e.readPrompt) : null) ?? a.line;
  }

  /** How many rows a line of `n` characters and its prompt may cover at most. */
  private rowsFor(n: number): number {
    return Math.ceil((2 * n + PROMPT_MAX) / Math.max(1, this.term.cols)) + 1;
  }
}
