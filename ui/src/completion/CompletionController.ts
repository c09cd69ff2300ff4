// Command-line assistance inside one terminal pane: it mirrors the typed line, watches the
// output for password prompts, draws the ghost suggestion, runs the completion and history
// overlay, records entered commands, and decides which keys it takes from the terminal.
// Nothing is offered, drawn or recorded under a password prompt or while a full-screen
// program holds the alternate screen. An entered line is recorded only once a shell has
// echoed it behind its prompt: entered lines wait in a short queue, and each screen line the
// cursor leaves is read back and searched for one of them standing right behind a prompt.
// The terminal's own echo of keys typed while a command runs lands on a row with nothing
// before it and does not count, so a line typed where the shell showed nothing of it (a
// prompt with echo off, a secret typed ahead of its program) is never recorded. One per
// pane; the pane calls every method.
import type { IBufferLine, IDisposable, Terminal } from '@xterm/xterm';
import type { HistoryEntry } from '../client/types';
import { GhostText, overlayAnchor } from './geometry';
import { stripPrompt } from './historyRules';
import { InputMirror } from './InputMirror';
import { appendTail, endsWithPasswordPrompt } from './passwordPrompt';
import { historyItems, pickGhost, rank, remoteCandidates, wantsRemote, wordInfo, type Candidate } from './ranking';

export type { Candidate, CandidateKind } from './ranking';

export interface OverlayState {
  open: true;
  mode: 'complete' | 'history';
  items: Candidate[];
  index: number;
  left: number;
  top: number;
  /** Set when the overlay opens above the cursor row: its bottom edge, from the pane's bottom. */
  bottom?: number;
  maxHeight?: number;
  needle: string;
  query: string;
  remoteLoading: boolean;
}

/** Asks the server for completions of the line at the cursor (in characters). */
export interface RemoteSource {
  (line: string, cursor: number): Promise<string[]>;
  /** The working folder the answer depends on; answers are cached per folder. */
  cwd?: () => string | null | undefined;
}

export interface CompletionOptions {
  term: Terminal;
  history(): readonly HistoryEntry[];
  enabled(): boolean;
  connected(): boolean;
  onRecord(text: string): void;
  onUi(state: OverlayState | null): void;
  write(text: string): void;
  remote?: RemoteSource;
}

const LIMIT = 30;
/** Entered lines that wait for the shell's echo at most. */
const ENTERED_MAX = 16;
const SELECT_GRACE_MS = 250;
const REMOTE_CACHE_MAX = 120;
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

const CWD_REPORT = /\x1b\]7;([^\x07\x1b]*)(?:\x07|\x1b\\)/g;

/**
 * Whether a prefix holds a prompt: something not blank, ending like a prompt; with `strict`,
 * ending in a prompt character.
 */
function promptBefore(prefix: string, strict = false): boolean {
  return /\S/.test(prefix) && (strict ? PROMPT_CHAR_END : PROMPT_END).test(prefix);
}

/** The cells a row uses, up to and with its last cell that is neither empty nor blank. */
function usedCells(row: IBufferLine, cols: number): number {
  for (let x = Math.min(cols, row.length) - 1; x >= 0; x--) {
    const ch = row.getCell(x)?.getChars() ?? '';
    if (ch !== '' && ch.trim() !== '') return x + 1;
  }
  return 0;
}

/**
 * Whether what follows a command on its screen line is nothing, or a right prompt: blanks,
 * then text on the last row that reaches to within two cells of the right edge.
 */
function rightPromptOrNothing(rest: string, screen: ScreenLine): boolean {
  if (rest === '') return true;
  const shown = rest.trimStart();
  return /^\s/.test(rest) && screen.lastRow.endsWith(shown) && screen.lastEnd() >= screen.cols - 2;
}

/**
 * A screen line's text without its right prompt: the text after the last wide gap on the
 * last row, when it reaches the right edge and the user did not type it.
 */
function withoutRightPrompt(screen: ScreenLine, typed: string): string {
  const m = /\s{2,}(\S+(?:\s\S+)*)$/.exec(screen.lastRow) ?? /\s(\S+)$/.exec(screen.lastRow);
  if (!m || screen.lastEnd() < screen.cols - 2 || typed.trimEnd().endsWith(m[1])) return screen.text;
  return screen.text.slice(0, screen.text.length - m[0].length);
}

/** The text of the last complete working-folder report (OSC 7) in the output, or `was`. */
function lastCwdReport(text: string, was: string): string {
  let found = was;
  CWD_REPORT.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = CWD_REPORT.exec(text)) !== null) found = m[1];
  return found;
}

/**
 * An entered line waiting for the shell's echo of it behind a prompt. `bare` once the
 * terminal showed it alone on a row: typed while a command ran, it was the tty's echo.
 */
interface Entered {
  text: string;
  tainted: boolean;
  bare: boolean;
}

/** A screen line as read back: its rows joined, and what the right prompt check needs. */
interface ScreenLine {
  text: string;
  /** The text of its last row. */
  lastRow: string;
  /** The cells its last row uses, up to its last non-blank cell. */
  lastEnd(): number;
  cols: number;
}

/**
 * How a prompt ends right before the command: with a blank, or with one of the characters
 * prompts end with when they leave no blank.
 */
const PROMPT_END = /[\s$#%>❯λ]$/u;
/** A prompt's end by its prompt character (what a program's own output rarely ends with). */
const PROMPT_CHAR_END = /[$#%>❯λ]\s?$/u;
/** Text the shell prints more than this far ahead of the command is not read. */
const PROMPT_MAX = 512;

const isCtrl = (e: KeyboardEvent) => e.ctrlKey || e.metaKey;
const isPlain = (e: KeyboardEvent) => !e.ctrlKey && !e.metaKey && !e.altKey;
const isSpace = (e: KeyboardEvent) => e.code === 'Space' || e.key === ' ';
const isR = (e: KeyboardEvent) => e.code === 'KeyR' || e.key === 'r' || e.key === 'R';

export class CompletionController {
  readonly mirror = new InputMirror();
  private ui: OverlayState | null = null;
  private ghost: { suffix: string; candidate: Candidate } | null = null;
  private readonly ghostText: GhostText;
  private candidatesCache: Candidate[] = [];
  private tail = '';
  private openedAt = 0;
  private remoteSeq = 0;
  private readonly remoteCache = new Map<string, Candidate[]>();
  // the working folder last reported by the shell (OSC 7), for the remote cache's key
  private cwdSeen = '';
  private readonly subs: IDisposable[] = [];
  private entered: Entered[] = [];

  constructor(private readonly opts: CompletionOptions) {
    this.ghostText = new GhostText(opts.term);
    this.mirror.onSubmit = (text, tainted) => this.submitted(text, tainted);
    // what the server completes may change with any command that runs
    this.mirror.onEnter = () => this.remoteCache.clear();
    const t = opts.term;
    // the ghost follows the cursor once the shell has echoed the keystroke
    this.subs.push(t.onCursorMove(() => this.ghost && this.ghostText.show(this.ghost.suffix)));
    // the shell has moved on to a new row: what it echoed of an entered line is on the screen
    this.subs.push(t.onLineFeed(() => this.settle()));
    this.subs.push(
      t.buffer.onBufferChange(() => {
        if (this.atPrompt()) return;
        this.hideGhost();
        if (this.ui) this.close();
      }),
    );
  }

  // ---- called by the terminal pane ----

  feed(text: string): void {
    this.mirror.feed(text);
    this.opts.write(text);
    this.refresh();
  }

  output(text: string): void {
    this.tail = appendTail(this.tail, text);
    if (text.includes('\x1b]7;') || this.tail.includes('\x1b]7;')) this.cwdSeen = lastCwdReport(this.tail, this.cwdSeen);
    if (endsWithPasswordPrompt(this.tail, this.mirror.line)) {
      this.mirror.secret = true;
      this.hideGhost();
      if (this.ui) this.close();
      return;
    }
    if (text.includes('\n') || text.includes('\r')) this.hideGhost();
  }

  /** False when the controller took the key. */
  key(e: KeyboardEvent): boolean {
    if (e.type !== 'keydown' || MODIFIERS.has(e.key)) return true;
    const ui = this.ui;
    if (ui) {
      if (e.key === 'Escape') return this.close(), false;
      if (e.key === 'ArrowDown') return this.move(1), false;
      if (e.key === 'ArrowUp') return this.move(-1), false;
      if (e.key === 'Enter' || (e.key === 'Tab' && !e.shiftKey)) return this.pick(ui.index), false;
      if (ui.mode === 'history') {
        if (e.key === 'Backspace') this.setQuery(ui.query.slice(0, -1));
        else if (isPlain(e) && [...e.key].length === 1) this.setQuery(ui.query + e.key);
        return false;
      }
      this.close();
      return true;
    }
    const { line } = this.mirror;
    // the two overlay keys reach the shell whenever the overlay cannot open
    if (isCtrl(e) && !e.shiftKey && isSpace(e)) return !this.open('complete');
    if (isCtrl(e) && !e.shiftKey && isR(e) && line.trim() === '' && this.atPrompt()) return !this.open('history');
    if (!this.canComplete()) return true;
    const { cursor } = this.mirror;
    if (e.key === 'Tab' && isPlain(e) && !e.shiftKey) {
      if (this.ghost) return this.acceptGhost(), false;
      const { word } = wordInfo(line, cursor);
      if (line.trim() === '' || word === '') return true;
      const local = rank(this.rankInput(), LIMIT);
      const remotePath = !!this.opts.remote && (word.includes('/') || word.startsWith('~') || word.startsWith('.'));
      if (local.length > 0 || remotePath) return !this.open('complete');
      return true;
    }
    if (e.key === 'ArrowRight' && isPlain(e) && this.ghost && cursor === line.length) return this.acceptGhost(), false;
    if (e.key === 'ArrowUp' && isPlain(e) && line.trim() === '' && this.atPrompt() && this.opts.history().length > 0) {
      return !this.open('history');
    }
    return true;
  }

  hideGhost(): void {
    this.ghost = null;
    this.ghostText.hide();
  }

  reset(): void {
    this.mirror.reset(true);
    this.dropEntered();
    this.tail = '';
    this.candidatesCache = [];
    this.hideGhost();
    if (this.ui) this.close();
  }

  dispose(): void {
    this.remoteSeq++;
    this.dropEntered();
    for (const s of this.subs.splice(0)) s.dispose();
    this.ghostText.dispose();
  }

  openComplete(): void {
    this.open('complete');
  }

  openHistory(): void {
    this.open('history');
  }

  // ---- called by the overlay view ----

  select(i: number): void {
    const ui = this.ui;
    if (!ui || i < 0 || i >= ui.items.length || Date.now() - this.openedAt < SELECT_GRACE_MS) return;
    if (ui.index === i) return;
    ui.index = i;
    this.report();
  }

  pick(i: number): void {
    const c = this.ui?.items[i];
    this.close();
    if (c) this.accept(c);
  }

  debug(): Record<string, unknown> {
    return {
      ...this.mirror.snapshot(),
      canComplete: this.canComplete(),
      enabled: this.opts.enabled(),
      connected: this.opts.connected(),
      candidates: this.candidatesCache.length,
      ghost: this.ghost?.suffix ?? null,
      overlay: this.ui ? { mode: this.ui.mode, items: this.ui.items.length } : null,
      atPrompt: this.atPrompt(),
    };
  }

  // ---- inside ----

  private atPrompt(): boolean {
    return this.opts.term.buffer.active.type === 'normal';
  }

  private canComplete(): boolean {
    const m = this.mirror;
    return this.opts.enabled() && this.opts.connected() && !m.tainted && !m.secret && this.atPrompt();
  }

  private rankInput() {
    return { line: this.mirror.line, cursor: this.mirror.cursor, history: this.opts.history(), enabled: this.opts.enabled() };
  }

  private refresh(): void {
    if (!this.canComplete()) {
      this.hideGhost();
      this.candidatesCache = [];
      return;
    }
    this.candidatesCache = rank(this.rankInput(), LIMIT);
    const g = pickGhost(this.mirror.line, this.mirror.cursor, this.candidatesCache);
    if (!g) {
      this.hideGhost();
      return;
    }
    this.ghost = g;
    this.ghostText.show(g.suffix);
  }

  private submitted(text: string, tainted: boolean): void {
    this.hideGhost();
    this.candidatesCache = [];
    if (!this.atPrompt()) return; // keys typed into a full-screen program are not commands
    // a line begun with a space is one the user keeps out of the history
    if (tainted && /^\s/.test(text)) return;
    // lines typed ahead of the shell wait together; a program that never ends its rows
    // must not make them pile up
    if (this.entered.length >= ENTERED_MAX) this.entered.shift();
    this.entered.push({ text, tainted, bare: false });
  }

  /**
   * The cursor has gone down a row: the screen line it left is read back, and the queued
   * line the shell echoed there behind its prompt is recorded. The longest one that stands
   * there wins (a stale `hunter2` never takes the row `$ echo hunter2`), the first of equal
   * ones; it and every line queued before it leave the queue, those never having been
   * echoed at a prompt.
   */
  private settle(): void {
    if (this.entered.length === 0 || !this.atPrompt()) return;
    const screen = this.leftLine();
    if (!screen) return;
    let best = -1;
    let cmd = '';
    this.entered.forEach((e, i) => {
      const found = e.tainted ? this.readCommand(e, screen) : this.standsBehindPrompt(e, screen) ? e.text : '';
      if (found !== '' && found.length > cmd.length) {
        best = i;
        cmd = found;
      }
    });
    if (best < 0) {
      // A line the tty echoed alone on its row was typed while a command ran, and that
      // command may read it (a password typed ahead) and print it again behind a text of
      // its own: from now on only a prompt character before it counts.
      const typed = screen.text.trimStart();
      for (const e of this.entered) if (typed === e.text.trimStart()) e.bare = true;
      return;
    }
    this.entered = this.entered.slice(best + 1);
    this.opts.onRecord(cmd);
  }

  /** The screen line that ends on the row above the cursor: its wrapped rows joined. */
  private leftLine(): ScreenLine | null {
    const term = this.opts.term;
    const buf = term.buffer.normal;
    const last = buf.baseY + buf.cursorY - 1;
    const lastLine = last >= 0 ? buf.getLine(last) : undefined;
    if (!lastLine) return null;
    const cols = term.cols;
    // rows far above the command are never read, however long the line that wraps there
    const longest = this.entered.reduce((n, e) => Math.max(n, e.text.length), 0);
    const most = Math.ceil((longest + PROMPT_MAX) / Math.max(1, cols)) + 1;
    let first = last;
    while (first > 0 && last - first < most && buf.getLine(first)?.isWrapped) first--;
    let text = '';
    for (let r = first; r < last; r++) {
      const row = buf.getLine(r)!;
      // a wide character that did not fit at the row's end left its cell empty there
      const next = buf.getLine(r + 1)!;
      const skipped = row.getCell(cols - 1)?.getChars() === '' && next.getCell(0)?.getWidth() === 2;
      text += row.translateToString(false, 0, skipped ? cols - 1 : cols);
    }
    const lastRow = lastLine.translateToString(true);
    text = (text + lastRow).replace(/\s+$/, '');
    return { text, lastRow: lastRow.replace(/\s+$/, ''), lastEnd: () => usedCells(lastLine, cols), cols };
  }

  /**
   * Whether `text` stands on the screen line right behind a prompt: after a non-blank
   * prefix that ends like a prompt, and followed by nothing or by a right prompt.
   */
  private standsBehindPrompt(e: Entered, screen: ScreenLine): boolean {
    const { text } = e;
    for (let i = screen.text.lastIndexOf(text); i >= 0; i = i > 0 ? screen.text.lastIndexOf(text, i - 1) : -1) {
      if (promptBefore(screen.text.slice(0, i), e.bare) && rightPromptOrNothing(screen.text.slice(i + text.length), screen)) return true;
    }
    return false;
  }

  /**
   * The command to record for a tainted line (the shell completed or recalled part of it):
   * read from its screen line, the prompt and a right prompt removed, when what was typed of
   * its first word stands there behind a prompt. Empty otherwise.
   */
  private readCommand(e: Entered, screen: ScreenLine): string {
    const typed = e.text.trim().split(/\s+/)[0];
    if (typed === '') return '';
    const text = withoutRightPrompt(screen, e.text);
    let at = -1;
    for (let i = text.indexOf(typed); i >= 0; i = text.indexOf(typed, i + 1)) {
      if (promptBefore(text.slice(0, i), e.bare)) {
        at = i;
        break;
      }
    }
    if (at < 0) return '';
    const prefix = text.slice(0, at);
    let cmd = stripPrompt(text);
    // a prompt that ends without a blank is not one the prompt rules know
    if (!/\s$/.test(prefix) && cmd === text.trim()) cmd = text.slice(at);
    if (/^\s/.test(cmd)) return '';
    return cmd.includes(typed) ? cmd.trim() : '';
  }

  private dropEntered(): void {
    this.entered = [];
  }

  private open(mode: 'complete' | 'history'): boolean {
    if (!this.canComplete()) return false;
    const { line, cursor } = this.mirror;
    const items = mode === 'history' ? historyItems(this.opts.history(), '') : rank(this.rankInput(), LIMIT);
    const { left, top, bottom, maxHeight } = overlayAnchor(this.opts.term);
    this.openedAt = Date.now();
    const remoteLoading = mode === 'complete' && !!this.opts.remote && wantsRemote(line, cursor);
    const { word } = wordInfo(line, cursor);
    this.ui = {
      open: true,
      mode,
      items,
      index: 0,
      left,
      top,
      bottom,
      maxHeight,
      needle: mode === 'history' ? '' : word || line,
      query: '',
      remoteLoading,
    };
    this.hideGhost();
    this.report();
    if (remoteLoading) this.loadRemote();
    return true;
  }

  private close(): void {
    this.ui = null;
    this.remoteSeq++;
    this.opts.onUi(null);
    this.refresh();
  }

  private report(): void {
    if (this.ui) this.opts.onUi({ ...this.ui, items: this.ui.items.slice() });
  }

  private move(step: number): void {
    const ui = this.ui;
    if (!ui || ui.items.length === 0) return;
    const n = ui.items.length;
    ui.index = (ui.index + step + n) % n;
    this.report();
  }

  private setQuery(query: string): void {
    const ui = this.ui;
    if (!ui) return;
    ui.query = query;
    ui.items = historyItems(this.opts.history(), query);
    ui.index = 0;
    ui.needle = query;
    this.report();
  }

  private loadRemote(): void {
    const remote = this.opts.remote;
    if (!remote || this.ui?.mode !== 'complete') return;
    const { line, cursor } = this.mirror;
    const key = `${remote.cwd?.() ?? this.cwdSeen}\u0000${cursor}\u0000${line}`;
    const cached = this.remoteCache.get(key);
    if (cached) {
      this.applyRemote(cached);
      return;
    }
    const seq = ++this.remoteSeq;
    remote(line, cursor).then(
      (answer) => {
        if (seq !== this.remoteSeq) return;
        if (this.remoteCache.size > REMOTE_CACHE_MAX) this.remoteCache.clear();
        const cands = remoteCandidates(Array.isArray(answer) ? answer : []);
        this.remoteCache.set(key, cands);
        this.applyRemote(cands);
      },
      () => {
        if (seq !== this.remoteSeq || !this.ui) return;
        this.ui.remoteLoading = false;
        this.report();
      },
    );
  }

  private applyRemote(cands: readonly Candidate[]): void {
    const ui = this.ui;
    if (!ui || ui.mode !== 'complete') return;
    const have = new Set(ui.items.map((c) => c.text));
    for (const c of cands) {
      if (have.has(c.text)) continue;
      have.add(c.text);
      ui.items.push(c);
    }
    ui.remoteLoading = false;
    this.report();
  }

  private accept(c: Candidate): void {
    const m = this.mirror;
    if (m.cursor !== m.line.length) return;
    const n = c.replace === 'line' ? m.line.length : m.cursor - wordInfo(m.line, m.cursor).wordStart;
    // the shell deletes one character per DEL, whatever its length in the page's strings
    const dels = [...m.line.slice(m.cursor - n, m.cursor)].length;
    this.opts.write('\x7f'.repeat(dels) + c.text);
    m.backspace(n);
    m.insert(c.text);
    this.hideGhost();
    this.refresh();
  }

  private acceptGhost(): void {
    const g = this.ghost;
    if (!g) return;
    this.opts.write(g.suffix);
    this.mirror.insert(g.suffix);
    this.hideGhost();
    this.refresh();
  }
}
