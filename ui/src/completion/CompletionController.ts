// Command-line assistance inside one terminal pane: it mirrors the typed line, watches the
// output for password prompts, draws the ghost suggestion, runs the completion and history
// overlay, records entered commands, and decides which keys it takes from the terminal.
// Nothing is offered, drawn or recorded under a password prompt or while a full-screen
// program holds the alternate screen. Which entered lines are recorded is decided by
// LineRecord from what the terminal showed while each was typed; the controller tells it
// the keys, the cursor's moves and the line feeds. One per pane; the pane calls every method.
import type { IDisposable, Terminal } from '@xterm/xterm';
import type { HistoryEntry } from '../client/types';
import { GhostText, overlayAnchor } from './geometry';
import { InputMirror } from './InputMirror';
import { LineRecord } from './lineRecord';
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
const SELECT_GRACE_MS = 250;
const REMOTE_CACHE_MAX = 120;
const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

const CWD_REPORT = /\x1b\]7;([^\x07\x1b]*)(?:\x07|\x1b\\)/g;

/** The text of the last complete working-folder report (OSC 7) in the output, or `was`. */
function lastCwdReport(text: string, was: string): string {
  let found = was;
  CWD_REPORT.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = CWD_REPORT.exec(text)) !== null) found = m[1];
  return found;
}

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
  private readonly lines: LineRecord;

  constructor(private readonly opts: CompletionOptions) {
    this.ghostText = new GhostText(opts.term);
    this.lines = new LineRecord(opts.term, (cmd) => opts.onRecord(cmd));
    this.mirror.onSubmit = (text, tainted) => this.submitted(text, tainted);
    // what the server completes may change with any command that runs
    this.mirror.onEnter = () => this.remoteCache.clear();
    const t = opts.term;
    // the ghost follows the cursor once the shell has echoed the keystroke
    this.subs.push(
      t.onCursorMove(() => {
        if (this.ghost) this.ghostText.show(this.ghost.suffix);
        const m = this.mirror;
        // what the terminal shows of the line being typed
        if (m.line !== '' && this.atPrompt()) this.lines.observe(m.line.slice(0, m.cursor), m.cursor === m.line.length);
      }),
    );
    // a row has ended: it may hold the echo of an entered line
    this.subs.push(t.onLineFeed(() => this.atPrompt() && this.lines.lineFeed()));
    // a prompt drawn again may tell that a line held at it was a command
    const parsed = (t as Partial<Terminal>).onWriteParsed;
    if (parsed) this.subs.push(parsed(() => this.atPrompt() && this.lines.written(this.mirror.line)));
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
    this.lines.keyed(this.mirror.line.slice(0, this.mirror.cursor));
    this.mirror.feed(text);
    if (text.includes('\x03')) this.lines.interrupted();
    else if (this.mirror.line === '') this.lines.cleared();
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
    this.lines.forget();
    this.tail = '';
    this.candidatesCache = [];
    this.hideGhost();
    if (this.ui) this.close();
  }

  dispose(): void {
    this.remoteSeq++;
    this.lines.dispose();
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
      waiting: this.lines.waiting(),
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
    this.lines.entered(text, tainted);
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
