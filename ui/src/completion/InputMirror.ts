// A model of the command line being typed in one terminal, built from the keystroke text
// alone (the page never sees the remote line editor). `tainted` marks a line whose remote
// state the mirror cannot follow (shell completion, history recall, unknown keys); `secret`
// marks a line typed under a password prompt. Both keep completion and recording away.
// The lines of a paste of several lines are not the user's commands: none of them is
// reported, the last one (left on the line for the user to run) included.

export interface MirrorSnapshot {
  line: string;
  cursor: number;
  tainted: boolean;
  secret: boolean;
}

/** Characters that make up a word for word motion and Ctrl-W. */
const WORD_CHAR = /[\w.\-/~$@]/;

/**
 * Whether a chunk is a paste of several lines: more than blanks follow one of its line
 * breaks. A key never gives such a chunk; a paste always comes as one.
 */
function severalLines(text: string): boolean {
  const body = text.replace(/\x1b\[20[01]~/g, '');
  const brk = body.search(/[\r\n]/);
  return brk >= 0 && /[^\s\x00-\x1f\x7f]/.test(body.slice(brk + 1));
}

type Action = 'left' | 'right' | 'wordLeft' | 'wordRight' | 'home' | 'end' | 'delete' | 'ignore' | 'unknown';

/**
 * Reads the escape sequence starting at `p` (an ESC). Returns the action and the position
 * behind the sequence, or null when the sequence cannot be read within the chunk.
 */
function readEscape(text: string, p: number): { action: Action; next: number } | null {
  const kind = text[p + 1];
  if (kind === 'O') {
    const x = text[p + 2];
    if (x === undefined) return null;
    const action: Action = x === 'D' ? 'left' : x === 'C' ? 'right' : x === 'H' ? 'home' : x === 'F' ? 'end' : 'unknown';
    return { action, next: p + 3 };
  }
  if (kind !== '[') return null;
  let f = p + 2;
  while (f < text.length) {
    const c = text.charCodeAt(f);
    if (c >= 64 && c <= 126) break;
    f++;
  }
  if (f >= text.length) return null;
  const params = text.slice(p + 2, f);
  const final = text[f];
  const next = f + 1;
  if (params === '200' || params === '201') return { action: 'ignore', next };
  const word = params === '1;5' || params === '1;3';
  switch (final) {
    case 'D':
      return { action: word ? 'wordLeft' : 'left', next };
    case 'C':
      return { action: word ? 'wordRight' : 'right', next };
    case 'H':
      return { action: 'home', next };
    case 'F':
      return { action: 'end', next };
    case '~':
      if (params === '3') return { action: 'delete', next };
      if (params === '1' || params === '7') return { action: 'home', next };
      if (params === '4' || params === '8') return { action: 'end', next };
      return { action: 'unknown', next };
    default:
      return { action: 'unknown', next };
  }
}

export class InputMirror {
  line = '';
  cursor = 0;
  tainted = false;
  secret = false;
  onSubmit?: (text: string, tainted: boolean) => void;
  /** Called for every CR or LF, before the line is submitted. */
  onEnter?: () => void;
  // inside a paste of several lines, and after it while its last line is still being edited
  private inPaste = false;
  private pasted = false;

  snapshot(): MirrorSnapshot {
    return { line: this.line, cursor: this.cursor, tainted: this.tainted, secret: this.secret };
  }

  reset(clearSecret: boolean): void {
    this.line = '';
    this.cursor = 0;
    this.tainted = false;
    this.pasted = false;
    if (clearSecret) this.secret = false;
  }

  insert(text: string): void {
    this.line = this.line.slice(0, this.cursor) + text + this.line.slice(this.cursor);
    this.cursor += text.length;
  }

  backspace(n = 1): void {
    const k = Math.min(n, this.cursor);
    if (k <= 0) return;
    this.line = this.line.slice(0, this.cursor - k) + this.line.slice(this.cursor);
    this.cursor -= k;
  }

  feed(text: string): void {
    const paste = severalLines(text);
    this.inPaste = paste;
    try {
      this.feedChars(text);
    } finally {
      this.inPaste = false;
    }
    if (paste) this.pasted = this.line !== '';
    else if (this.line === '') this.pasted = false;
  }

  private feedChars(text: string): void {
    let i = 0;
    while (i < text.length) {
      const c = text.charCodeAt(i);
      if (c >= 32 && c !== 127) {
        let j = i + 1;
        while (j < text.length) {
          const d = text.charCodeAt(j);
          if (d < 32 || d === 127) break;
          j++;
        }
        this.insert(text.slice(i, j));
        i = j;
        continue;
      }
      if (c === 27) {
        const seq = readEscape(text, i);
        if (!seq) {
          this.tainted = true;
          return;
        }
        this.apply(seq.action);
        i = seq.next;
        continue;
      }
      this.control(c);
      i++;
    }
  }

  private control(c: number): void {
    switch (c) {
      case 13:
      case 10:
        this.submit();
        break;
      case 127:
      case 8:
        this.backspace(1);
        break;
      case 1:
        this.cursor = 0;
        break;
      case 5:
        this.cursor = this.line.length;
        break;
      case 21:
        this.line = this.line.slice(this.cursor);
        this.cursor = 0;
        if (this.line === '') this.tainted = false;
        break;
      case 11:
        this.line = this.line.slice(0, this.cursor);
        break;
      case 23: {
        const to = this.wordLeft(this.cursor);
        this.line = this.line.slice(0, to) + this.line.slice(this.cursor);
        this.cursor = to;
        break;
      }
      case 3:
        this.reset(true);
        break;
      case 12:
        break;
      default:
        this.tainted = true; // Tab and every other control character
    }
  }

  private apply(action: Action): void {
    switch (action) {
      case 'left':
        this.cursor = Math.max(0, this.cursor - 1);
        break;
      case 'right':
        this.cursor = Math.min(this.line.length, this.cursor + 1);
        break;
      case 'wordLeft':
        this.cursor = this.wordLeft(this.cursor);
        break;
      case 'wordRight':
        this.cursor = this.wordRight(this.cursor);
        break;
      case 'home':
        this.cursor = 0;
        break;
      case 'end':
        this.cursor = this.line.length;
        break;
      case 'delete':
        this.line = this.line.slice(0, this.cursor) + this.line.slice(this.cursor + 1);
        break;
      case 'ignore':
        break;
      case 'unknown':
        this.tainted = true;
        break;
    }
  }

  private submit(): void {
    this.onEnter?.();
    const text = this.line.replace(/\s+$/, '');
    const { tainted, secret } = this;
    const pasted = this.inPaste || this.pasted;
    this.reset(true);
    if (text !== '' && !secret && !pasted && this.onSubmit) this.onSubmit(text, tainted);
  }

  private wordLeft(p: number): number {
    while (p > 0 && this.line[p - 1] === ' ') p--;
    while (p > 0 && WORD_CHAR.test(this.line[p - 1])) p--;
    return p;
  }

  private wordRight(p: number): number {
    const n = this.line.length;
    while (p < n && WORD_CHAR.test(this.line[p])) p++;
    while (p < n && this.line[p] === ' ') p++;
    return p;
  }
}
