// Which entered lines become history: the rule, decided from what the terminal showed while
// each line was typed and when the shell moved on from it, never from a later row.
//
// - A line is a command only where a shell of this session read it at its own prompt. A line
//   editor that switches bracketed paste on while it reads (ESC[?2004h, off with ESC[?2004l
//   at Enter: bash and zsh from 5.1, fish, and also sqlite3, psql, `read -e`) says that it
//   reads, not whose it is. Whose is told by what started it: the login, or a command the
//   shell ran at its own prompt that starts a shell, a login or a hop (`sudo -i`, `su -`,
//   `ssh host`, `zsh`, `exec dash`, `docker exec -it … bash`) or that runs no program at all
//   (`PS1=…`, `cd`, `source ~/.bashrc`, `bind …`: the same shell, its prompt maybe changed):
//   after these the next prompt is a shell's, whatever it looks like; after any other
//   command a prompt not known as a shell's is the program's (its lines are never recorded).
// - A shell's prompt is known by its whole form with what changes left out: the working
//   folder (also with blanks in it), numbers, status marks and groups such as `[1] `, `✘`,
//   `(venv) `, `(main *)`; what stood on the row before the line editor drew it (a program's
//   unfinished row: "Vault token: ", "Working... "; keys the tty echoed) is not part of it.
//   The forms of the shells seen are kept as a stack: the prompt of a shell further down
//   coming back means the shells above it have ended.
// - Such a new prompt is taken at once when it ends like a prompt; one that ends like a
//   question (":", "?", ".", a letter) is the shell's only when a line editor read the line
//   typed at it and it comes back after it (a question does not come back): till then that
//   line is held, and dropped when another prompt follows.
// - A shell that switches bracketed paste reads only on rows where it is on (learned from
//   the row of its first command, again after one that starts a shell or runs no program:
//   `bind` may switch it off); a new prompt on another row is only a newly started shell's.
//   In a shell that does not switch it, its prompt alone tells.
// - While a line is typed, the text before the cursor is compared with what was typed: the
//   echo stands behind a shell's prompt, or bare (the tty's own echo while a command runs,
//   or behind a program's text: "Working... ", "[Y/n] ", "Key [None]: "), or is not there.
//   The prompt a line editor read a line at is what stood before the cursor when it began,
//   without the keys typed ahead that it drew again behind it.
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
import type { IBufferCell, IDisposable, IMarker, Terminal } from '@xterm/xterm';
import { goesOnBelow, readAtCursor, readLine, type ScreenLine } from './screenLine';

/** Entered lines that wait at most. */
const ENTERED_MAX = 16;
/** Text the shell prints more than this far ahead of the command is not read. */
const PROMPT_MAX = 512;
/** Shells kept at most, one inside the other. */
const SHELLS_MAX = 8;
/** Characters of a prompt's opening compared with a row's. */
const OPENING_MAX = 8;

const GLYPH_START = /^\s*[➜❯λ]\s/u;
const HOLDS_PROMPT = /[$#%>❯λ](?:\s|$)|^\s*[➜❯λ]\s/u;
/** How a question ends, unlike a prompt: ": ", "? ", "... ", a letter or a number (λ is a prompt). */
const QUESTION_END = /(?:[:?.!,'"：？]|(?!λ)[\p{L}\p{N}])\s*$/u;

/**
 * Whether `prefix`, the text before a command on its screen line, ends like a shell's prompt
 * rather than like a question: how a new shell's prompt is taken at once.
 */
export function endsLikePrompt(prefix: string, rightPrompt: boolean): boolean {
  if (!/\S/.test(prefix)) return false;
  return GLYPH_START.test(prefix) || (rightPrompt && /\s$/.test(prefix)) || !QUESTION_END.test(prefix);
}

/**
 * What changes in a prompt from one command to the next: groups without a user@host in them
 * (`[1]`, `(venv)`, `(main *)`, `[12:04]`), status marks, numbers; the working folder is left
 * open in its form.
 */
const GROUP = /\s*(?:\([^()@]*\)|\[[^[\]@]*\]|\{[^{}@]*\})/gu;
const MARK = /\s*[✘✗✔✓⚙⚡●✚]/gu;
const NUMBER = /\d+/gu;
const FOLDER = /[~/][^\s$#%>\])»→❯:]*/gu;
/** Where a program's unfinished row ends before a prompt on the same row. */
const ROW_LEFT = /^.*[:?.!,]\s/su;

/** A prompt's text without what changes (with the blank before it), its blanks made one. */
const plain = (text: string) =>
  text.replace(GROUP, '').replace(MARK, '').replace(NUMBER, '').replace(/\s+/gu, ' ').trim();

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** How a shell's prompt is known again: its plain text, the folder left open. */
export interface PromptForm {
  /** Matches the plain text of a prefix that ends with it. */
  end: RegExp;
  /** Matches the plain text of a row that holds it. */
  within: RegExp;
}

/** The form of a prompt a shell read a line at; null when nothing of it is left. */
export function promptForm(prompt: string): PromptForm | null {
  const p = plain(prompt);
  const text = (p.replace(ROW_LEFT, '') || p).replace(FOLDER, '\u0001');
  if (text === '') return null;
  // a folder is any text between what stands around it (`~/My Docs`, `log` for `\W`)
  const body = text.split('\u0001').map(escape).join('\\S(?:.*?\\S)?');
  // output may stand before it on the row, also keys the tty echoed right before it
  return { end: new RegExp(`${body}$`, 'u'), within: new RegExp(`${body}(?:\\s|$)`, 'u') };
}

/** Whether `prefix`, the text before a command on its screen line, ends with a prompt of this form. */
export function isPromptOf(form: PromptForm, prefix: string): boolean {
  return form.end.test(plain(prefix));
}

/** A prompt that opens with its working folder opens a row with `~` or `/`. */
const FOLDER_OPENING = '\u0001';

/** The first characters of a prompt as it opens a row, up to what may change in it. */
function openingOf(prompt: string): string {
  const p = prompt.replace(ROW_LEFT, '').trimStart();
  if (/^[~/]/u.test(p)) return FOLDER_OPENING;
  return [.../^[^\d\s~/]*/u.exec(p)![0]].slice(0, OPENING_MAX).join('');
}

// ---- what a command starts ----

/** Shells, by the name they are started with. */
export type Expect = 'shell' | 'prompt' | null;

const SHELL_NAMES = new Set(['sh', 'bash', 'zsh', 'fish', 'dash', 'ksh', 'mksh', 'ash', 'yash', 'csh', 'tcsh']);
/** Shell built-ins that run no program and read nothing: the next prompt is the shell's own. */
const OWN = new Set([
  'cd', 'pushd', 'popd', 'dirs', 'pwd', 'type', 'export', 'declare', 'typeset', 'local', 'readonly', 'unset',
  'set', 'setopt', 'unsetopt', 'shopt', 'bind', 'bindkey', 'alias', 'unalias', 'hash', 'umask', 'ulimit', 'true',
  'false', ':', 'echo', 'printf', 'print', 'emulate', 'autoload', 'zstyle', 'function', 'end', 'funcsave', 'deactivate',
  // these run a file of commands, which may change the prompt or ask; what follows is a shell's or a question
  'source', '.',
]);
/** Options that take a value, per command that starts a shell. */
const VALUED: Record<string, string> = { sudo: 'ugpDChrtUT', doas: 'uC', su: 'sgGw', ssh: 'BbcDEeFIiJLlmOopQRSWw', exec: 'a' };
const LONG_VALUED = /^--(?:user|group|prompt|chdir|chroot|host|role|type|other-user|command-timeout|shell)$/;
/** A shell's options that take a value. */
const SHELL_VALUED = new Set(['--rcfile', '--init-file', '-o', '+o', '-O', '+O', '-C']);
/** Tools that run a command in a container or pod: `exec`/`run` … a shell. */
const CONTAINERS = new Set(['docker', 'podman', 'nerdctl', 'kubectl', 'oc']);

/** The words of one simple command (quotes removed); the line is cut at ; & && || | and line breaks. */
function simpleCommands(line: string): { words: string[]; piped: boolean }[] {
  const out: { words: string[]; piped: boolean }[] = [];
  let words: string[] = [];
  let word: string | null = null;
  let piped = false;
  let quote = '';
  const endWord = () => {
    if (word !== null) words.push(word);
    word = null;
  };
  const endCommand = (pipe: boolean) => {
    endWord();
    out.push({ words, piped });
    words = [];
    piped = pipe;
  };
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quote) {
      if (c === quote) quote = '';
      else if (c === '\\' && quote === '"' && i + 1 < line.length) word += line[++i];
      else word += c;
    } else if (c === "'" || c === '"') {
      quote = c;
      word ??= '';
    } else if (c === '\\' && i + 1 < line.length) {
      word = (word ?? '') + line[++i];
    } else if (/\s/.test(c)) endWord();
    else if (c === ';' || c === '&' || c === '|' || c === '\n') {
      const pipe = c === '|' && line[i + 1] !== '|';
      if (line[i + 1] === c) i++;
      endCommand(pipe);
    } else word = (word ?? '') + c;
  }
  endCommand(false);
  return out.filter((c) => c.words.length > 0);
}

const basename = (w: string) => w.slice(w.lastIndexOf('/') + 1);
const withoutAssignments = (words: string[]) => {
  let i = 0;
  while (i < words.length && /^[A-Za-z_]\w*=/.test(words[i])) i++;
  return words.slice(i);
};

/**
 * Reads the options of `cmd` at the start of `words`: the flags seen, and what follows them
 * (the destination and command for ssh, the command otherwise).
 */
function options(cmd: string, words: string[]): { flags: Set<string>; rest: string[] } {
  const valued = VALUED[cmd] ?? '';
  const flags = new Set<string>();
  let i = 0;
  for (; i < words.length; i++) {
    const w = words[i];
    if (w === '--') {
      i++;
      break;
    }
    if (w === '-' && cmd === 'su') {
      flags.add('l');
      continue;
    }
    if (!w.startsWith('-') || w === '-') break;
    if (w.startsWith('--')) {
      const name = w.split('=')[0];
      flags.add(name);
      if (!w.includes('=') && LONG_VALUED.test(name)) i++;
      continue;
    }
    for (let k = 1; k < w.length; k++) {
      flags.add(w[k]);
      if (valued.includes(w[k])) {
        if (k === w.length - 1) i++;
        break;
      }
    }
  }
  return { flags, rest: words.slice(i) };
}

/** Whether a shell started with these arguments reads commands at a prompt (no script, no -c). */
function interactiveShell(args: string[]): boolean {
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (SHELL_VALUED.has(a)) i++;
    else if (a === '-c' || a === '--command' || (/^-[a-z]+$/.test(a) && a.includes('c'))) return false;
    else if (!a.startsWith('-') && !a.startsWith('+')) return args.includes('-i');
  }
  return true;
}

/** Whether the words of a command start a shell that reads commands at its own prompt. */
function startsShell(words: string[]): boolean {
  let w = withoutAssignments(words);
  while (w.length > 0) {
    const cmd = basename(w[0]);
    const args = w.slice(1);
    if (SHELL_NAMES.has(cmd)) return interactiveShell(args);
    if (cmd === 'exec' || cmd === 'command' || cmd === 'builtin') w = options('exec', args).rest;
    else if (cmd === 'env') w = withoutAssignments(options(cmd, args).rest);
    else if (cmd === 'busybox') w = args;
    else if (cmd === 'login') return true;
    else if (cmd === 'su') {
      const { flags } = options(cmd, args);
      return !flags.has('c') && !flags.has('--command') && !flags.has('--session-command');
    } else if (cmd === 'sudo' || cmd === 'doas') {
      const { flags, rest } = options(cmd, args);
      if (rest.length === 0) return flags.has('i') || flags.has('s') || flags.has('--login') || flags.has('--shell');
      w = rest;
    } else if (cmd === 'ssh') {
      const { flags, rest } = options(cmd, args);
      if (rest.length === 0 || ['N', 'f', 'W', 'O', 'G', 'Q', 'V', 's'].some((f) => flags.has(f))) return false;
      if (rest.length === 1) return true;
      w = rest.slice(1);
    } else if (CONTAINERS.has(cmd)) {
      // `docker exec -it web bash`, `kubectl exec -it pod -- sh`: a shell last, only options behind it
      if (!args.some((a) => a === 'exec' || a === 'run')) return false;
      const dash = args.indexOf('--');
      const tail = dash >= 0 ? args.slice(dash + 1) : args;
      const last = (a: string, i: number) => SHELL_NAMES.has(basename(a)) && tail.slice(i + 1).every((b) => b.startsWith('-'));
      const at = tail.findIndex(last);
      return at >= 0 && (dash >= 0 || at > 0);
    } else return false;
  }
  return false;
}

/**
 * Whose the next prompt after a command line is, whatever it looks like: a new shell's
 * ('shell': the line starts a shell, a login or a hop, which may not switch bracketed paste),
 * the same shell's, maybe changed ('prompt': the line runs no program), or, for any other
 * line, a program's unless it is known as a shell's (null).
 */
export function nextPrompt(line: string): Expect {
  const cmds = simpleCommands(line);
  if (cmds.length === 0) return null;
  const last = cmds[cmds.length - 1];
  if (!last.piped && startsShell(last.words)) return 'shell';
  const own = cmds.every((c) => {
    const w = withoutAssignments(c.words);
    return w.length === 0 || OWN.has(w[0]);
  });
  return own ? 'prompt' : null;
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
  /** What stood before the cursor when the line editor began to read it (its prompt). */
  readPrompt: string;
  /** The same without what stood on the row before the line editor drew its prompt. */
  ownPrompt: string;
}

interface Entered extends Typing {
  text: string;
  tainted: boolean;
  /** Decided by the next line feed that ends its row; otherwise waits for a prompt row. */
  next: boolean;
}

type Verdict = { cmd: string; prompt: string } | 'bare' | 'none';

/** How a row that ended is read: which prefix is a shell's prompt, and whether it is the shell's own row. */
interface RowRule {
  isPrompt(prefix: string, rightPrompt: boolean): boolean;
  /** The row was written while the shell read a line (its right-edge text is the shell's). */
  shellRow: boolean;
}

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

/** A line typed at a new shell's prompt that ended like a question, until that prompt comes back. */
interface Held {
  cmd: string;
  prompt: string;
  readRow: boolean;
}

const untyped = (): Typing => ({ shown: 'none', prompt: '', rprompt: '', anchor: null, readPrompt: '', ownPrompt: '' });
const has2004 = (params: (number | number[])[]) => params.some((p) => p === 2004);

export class LineRecord {
  private queue: Entered[] = [];
  private typing: Typing = untyped();
  /** Reused for the cells read per line feed while lines wait. */
  private cell: IBufferCell | undefined;
  /** The shells seen, the one reading now on top. */
  private shells: Shell[] = [];
  /** Whose the next prompt not known is: the session began, or the shell's last command tells. */
  private expect: Expect = 'shell';
  private held: Held | null = null;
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
    this.readStart = readAtCursor(this.term, this.rowsFor(0))?.before ?? '';
  }

  /**
   * A key is typed, `ahead` the line typed before it: the first key while a line editor reads
   * finds its prompt before the cursor, without the keys typed ahead that it drew behind it.
   */
  keyed(ahead: string): void {
    if (!this.reading || this.readPrompt !== null) return;
    const before = readAtCursor(this.term, this.rowsFor(ahead.length))?.before ?? '';
    const p = ahead !== '' && before.endsWith(ahead) ? before.slice(0, before.length - ahead.length) : before;
    this.readPrompt = p;
    // drawn after bracketed paste went on (bash, fish), the prompt is what came since
    const drawn = p.startsWith(this.readStart) ? p.slice(this.readStart.length) : '';
    this.readOwn = /\S/.test(drawn) ? drawn : p;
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
    if (this.expect === 'shell' || (this.expect === 'prompt' && (readRow || !this.shells[top]?.paste))) return 'new';
    return null;
  }

  /** Whether `prefix` is a shell's prompt: a new one on a row no line editor read only when it ends like one. */
  private isPrompt(prefix: string, readRow: boolean, rightPrompt = false): boolean {
    const o = this.ownerOf(prefix, readRow);
    return o === 'new' ? readRow || endsLikePrompt(prefix, rightPrompt) : o !== null;
  }

  /** The row just left holds a shell's prompt: to end lines that wait for it. */
  private holdsPrompt(text: string, readRow: boolean): boolean {
    if (this.top()?.paste && !this.expect && !readRow) return false;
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
    // the prompt found while the shell reads belongs to the first line entered there
    t.readPrompt = this.reading ? (this.readPrompt ?? '') : '';
    t.ownPrompt = this.reading && this.readPrompt !== null ? this.readOwn : '';
    if (this.reading) this.readPrompt = '';
    // entered while a command runs: only a shell's next prompt can show it
    const next = t.shown !== 'bare' && this.readsNow(t, text) && !this.queue.some((e) => e.next);
    // a program that never ends its rows must not make entered lines pile up
    if (this.queue.length >= ENTERED_MAX) this.remove(0);
    this.queue.push({ ...t, text, tainted, next });
  }

  /**
   * Whether a line editor, or the shell at its prompt, reads the line entered now: in a shell
   * that does not switch bracketed paste, the line was seen behind its prompt, or the cursor
   * stands behind it (the echo not come yet, or part of it).
   */
  private readsNow(t: Typing, text: string): boolean {
    if (this.reading || t.shown === 'prompt') return true;
    if (this.top()?.paste && !this.expect) return false;
    const before = readAtCursor(this.term, this.rowsFor(text.length))?.before ?? '';
    let k = Math.min(text.length, before.length);
    while (k > 0 && !before.endsWith(text.slice(0, k))) k--;
    return this.isPrompt(before.slice(0, before.length - k), false);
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

  /** The session ended: the shells of the next one are learned anew. */
  forget(): void {
    this.clear();
    this.shells = [];
    this.expect = 'shell';
    this.held = null;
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
    if (this.queue.length === 0) return;
    let head: Entered | undefined;
    for (const e of this.queue) if (e.next) head ??= e;
    // waiting lines are read only on a row a line editor read, or one that opens like a prompt
    if (!head && !readRow && this.top()?.paste && !this.expect) return;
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
        const v = s ? judge(e, s, rule) : 'none';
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
      const v = judge(e, wrapped, rule);
      if (typeof v === 'object') return this.record(i, v, e, readRow);
      if (this.holdsPrompt(wrapped.text, readRow)) this.remove(i);
      else i++;
    }
  }

  /** A line shown behind a shell's prompt (a new one's, or a held question's). */
  private record(i: number, v: { cmd: string; prompt: string }, e: Entered, readRow: boolean): void {
    this.remove(i);
    // a line held at a prompt that ended like a question: a command when that prompt is back
    const h = this.held;
    this.held = null;
    const back = h && promptForm(h.prompt);
    if (h && back && isPromptOf(back, v.prompt)) {
      this.adopt(h.prompt, h.readRow);
      this.ran(h.cmd);
    }
    const o = this.ownerOf(v.prompt, readRow);
    if (o === null) return;
    if (o === 'new') {
      if (!endsLikePrompt(v.prompt, e.rprompt !== '')) {
        this.held = { cmd: v.cmd, prompt: v.prompt, readRow };
        return;
      }
      this.adopt(this.promptAlone(v.prompt, e), readRow);
    } else {
      // a shell further down is back: the ones above it ended (unless a command just
      // started a new one whose prompt looks like one seen)
      if (this.expect === 'shell') this.shells.push({ ...this.shells[o] });
      else this.shells.length = o + 1;
      if (this.shells.length > SHELLS_MAX) this.shells.shift();
      const s = this.top()!;
      if (this.expect) s.paste = readRow;
      s.opening = openingOf(this.promptAlone(v.prompt, e));
    }
    this.ran(v.cmd);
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

  /** A shell ran `cmd` at its prompt. */
  private ran(cmd: string): void {
    this.expect = nextPrompt(cmd);
    this.onRecord(cmd);
  }

  private remove(i: number): void {
    const [e] = this.queue.splice(i, 1);
    e?.anchor?.dispose();
  }

  private dropWaiting(): void {
    for (let i = this.queue.length - 1; i >= 0; i--) if (!this.queue[i].next) this.remove(i);
  }

  /** Whether row `r` opens like the last prompt of the shell on top (any row does while a new prompt is awaited). */
  private opensLikePrompt(r: number): boolean {
    const s = this.top();
    if (!s || this.expect || s.opening === '') return true;
    const row = this.term.buffer.normal.getLine(r);
    if (!row) return false;
    if (s.opening === FOLDER_OPENING) {
      this.cell = row.getCell(0, this.cell) ?? this.cell;
      const ch = this.cell?.getChars();
      return ch === '~' || ch === '/';
    }
    let x = 0;
    for (const ch of s.opening) {
      this.cell = row.getCell(x, this.cell) ?? this.cell;
      if (!this.cell || (this.cell.getChars() || ' ') !== ch) return false;
      x += this.cell.getWidth() || 1;
    }
    return true;
  }

  /**
   * The first row of a line's screen line, when it was seen behind a prompt not far above:
   * the last row below it that opens with the prompt the line editor read it at, where it
   * drew its prompt and the line again (below a list of candidates).
   */
  private anchorFor(e: Entered, left: number): number | null {
    const a = e.anchor;
    if (!e.next || !a || a.isDisposed || a.line > left || left - a.line > this.rowsFor(e.text.length)) return null;
    const p = e.readPrompt;
    if (p !== '') {
      const buf = this.term.buffer.normal;
      for (let r = left; r > a.line; r--) if (buf.getLine(r)?.translateToString(false).startsWith(p)) return r;
    }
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
