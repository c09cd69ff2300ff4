// What log highlighting colours: the rules, the two palettes, and the colouring of one
// line (a "piece") with 256-colour SGR sequences. Pure functions, no terminal needed.

export type HighlightClass =
  | 'fatal' | 'error' | 'warn' | 'info' | 'debug' | 'dim'
  | 'string' | 'number' | 'ip' | 'path' | 'url' | 'tag';
export type Palette = Record<HighlightClass, number>;

export const DARK_PALETTE: Palette = {
  fatal: 204, error: 210, warn: 179, info: 110, debug: 245, dim: 242,
  string: 150, number: 180, ip: 176, path: 111, url: 116, tag: 141,
};
export const LIGHT_PALETTE: Palette = {
  fatal: 160, error: 160, warn: 130, info: 30, debug: 244, dim: 246,
  string: 28, number: 94, ip: 90, path: 25, url: 25, tag: 91,
};

/** The palette of an effective theme. */
export function highlightPalette(theme: 'dark' | 'light'): Palette {
  return theme === 'light' ? LIGHT_PALETTE : DARK_PALETTE;
}

interface Rule {
  re: RegExp;
  /** A text the line must contain for the rule to match at all (a cheap pre-check). */
  need: string;
  cls: HighlightClass;
  bold: boolean;
  underline: boolean;
  priority: number;
  /**
   * For a rule whose matches have no length bound: a character that can be neither inside a
   * match nor among the few its search reads past one (see `colourLine`).
   */
  stop: RegExp | null;
}

const rule = (
  re: RegExp, cls: HighlightClass, priority: number, bold = false, underline = false, need = '',
  stop: RegExp | null = null,
): Rule => ({ re, need, cls, bold, underline, priority, stop });
// the two rules of Chinese words are skipped on lines without any non-ASCII character
const NON_ASCII = '\u0080';
// the long-hexadecimal rule is skipped on lines without 16 hexadecimal digits in a row
const HEX_RUN = '\u0081';

function hasHexRun(text: string): boolean {
  let run = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i) | 0x20; // folds upper-case letters onto lower-case
    if ((c >= 0x30 && c <= 0x39) || (c >= 0x61 && c <= 0x66)) {
      if (++run >= 16) return true;
    } else {
      run = 0;
    }
  }
  return false;
}

const LEVEL_RULES: readonly Rule[] = [
  rule(/\b(FATAL|CRITICAL|CRIT|PANIC|EMERG)\b/g, 'fatal', 100, true),
  rule(/\b(ERROR|ERR|SEVERE|FAIL|FAILED|FAILURE|EXCEPTION)\b/g, 'error', 90, true),
  rule(/\b(WARN|WARNING)\b/g, 'warn', 80),
  rule(/\b(INFO|NOTICE)\b/g, 'info', 70),
  rule(/\b(DEBUG|TRACE|VERBOSE|FINE|FINER)\b/g, 'debug', 60),
];
// The words of the level rules, "FATAL|CRITICAL|...|FINER".
const LEVEL_WORD_LIST = LEVEL_RULES.map((r) => r.re.source.slice(3, -3)).join('|');

export const RULES: readonly Rule[] = [
  ...LEVEL_RULES,
  rule(/(失败|错误|异常|超时|拒绝|断开|崩溃|导致)/g, 'error', 86, false, false, NON_ASCII),
  rule(/(警告|重试|降级)/g, 'warn', 76, false, false, NON_ASCII),
  rule(/https?:\/\/[^\s"'<>)\]]+/g, 'url', 95, false, true, 'http', /[\s"'<>)\]]/),
  rule(/\b\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}:\d{2}(?:[.,]\d{1,6})?(?:Z|[+-]\d{2}:?\d{2})?/g, 'dim', 50, false, false, '-'),
  rule(/\b\d{4}-\d{2}-\d{2}\b/g, 'dim', 48, false, false, '-'),
  rule(/\b\d{2}:\d{2}:\d{2}(?:[.,]\d{3,6})?\b/g, 'dim', 46, false, false, ':'),
  rule(/\b(?:\d{1,3}\.){3}\d{1,3}(?::\d{1,5})?\b/g, 'ip', 55, false, false, '.'),
  rule(/(?<![\w:.])(\/[\w.@%+-]+(?:\/[\w.@%+-]+)+)/g, 'path', 40, false, false, '/', /[^\w.@%+\/-]/),
  // "[ERROR]" is a level, not a tag: the tag would start one character before the word
  // and so hide its colour; its brackets stay plain.
  rule(new RegExp(`\\[(?!(?:${LEVEL_WORD_LIST})\\])[A-Za-z][\\w.\\-]{0,30}\\]`, 'g'), 'tag', 12, false, false, '['),
  rule(/\b[a-z][a-z0-9_]{1,}(?:\.[a-zA-Z_][\w]*){2,}\b/g, 'path', 10, false, false, '.', /[^\w.]/),
  rule(/"[^"\n]{1,200}"/g, 'string', 30, false, false, '"'),
  rule(/\b[0-9a-fA-F]{16,}\b/g, 'dim', 15, false, false, HEX_RUN, /[^0-9a-fA-F]/),
  rule(/\b\d+(?:\.\d+)?(?:ms|us|µs|ns|s|MB|GB|KB|TB|B|%|rps|qps)?\b/g, 'number', 20, false, false, '', /[^\d.]/),
];

// The five level-word rules searched in one pass: whole words of different rules never
// overlap, so one alternation finds exactly the matches of the five; the group that
// matched names the rule.
const LEVELS = 5;
const LEVEL_WORDS = new RegExp(
  '\\b(?:' + RULES.slice(0, LEVELS).map((r) => r.re.source.slice(2, -2)).join('|') + ')\\b',
  'g',
);

/** Matches starting at or beyond this position of a piece are not used. */
export const SCAN_WINDOW = 4096;
/** At most this many matches of one rule in one piece. */
export const MATCHES_PER_RULE = 65;
// A long piece is searched only this far, so that a rule that finds nothing early does not
// read the rest of it. The margin holds the longest match of a rule with a length bound (a
// quoted string, 202 characters) and what its search reads past it, so every such match
// that starts inside the scan window is found whole, and found the same as in the whole
// piece. A rule without a bound (an address, a path, a number ...) can match a token that
// starts inside the window and runs past this point: when the margin's part beyond the
// scan window holds no character that stops such a token (`stop`), that rule is searched
// in the whole piece. Its search reads at most 3 characters past the token, hence EDGE_READ.
export const SEARCH_WINDOW = SCAN_WINDOW + 256;
const EDGE_READ = 3;

// Spans are kept in flat arrays (start, end, rule index) to spare allocations per match;
// the first `spans` entries are the current line's. The arrays are never cut short, so
// they keep their room from line to line.
const starts: number[] = [];
const ends: number[] = [];
const rules: number[] = [];
let spans = 0;

function addSpan(start: number, end: number, r: number): void {
  starts[spans] = start;
  ends[spans] = end;
  rules[spans] = r;
  spans++;
}


const levelCounts = [0, 0, 0, 0, 0];

function levelWords(text: string): void {
  levelCounts.fill(0);
  const re = LEVEL_WORDS;
  re.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text)) !== null) {
    if (m.index >= SCAN_WINDOW) break;
    let r = 0;
    while (m[r + 1] === undefined) r++;
    if (levelCounts[r] >= MATCHES_PER_RULE) continue;
    levelCounts[r]++;
    addSpan(m.index, m.index + m[0].length, r);
  }
}

// The opening SGR sequence of every rule, per palette.
const openers = new WeakMap<Palette, string[]>();

function openersFor(palette: Palette): string[] {
  let o = openers.get(palette);
  if (!o) {
    o = RULES.map((r) => '\x1b[' + (r.bold ? '1;' : '') + (r.underline ? '4;' : '') + '38;5;' + palette[r.cls] + 'm');
    openers.set(palette, o);
  }
  return o;
}

// Spans are ordered by one number each: start, then higher priority, then longer, then
// found first (start < 2^14, priority < 2^7, length < 2^14, index < 2^12: 47 bits, exact).
// The keys are sorted in place, in one array kept for every line: under a flood of output
// every line is coloured, and a view and a sort's work space made per line were most of
// the garbage the colouring made.
const keys: number[] = [];
const NON_ASCII_CHAR = /[^\x00-\x7f]/;

// A line with many spans (up to 65 per rule) is sorted as numbers, in this view's room.
const FEW = 32;
let many = new Float64Array(256);

/** Sorts keys[0, n) ascending (the keys are distinct); most lines have few spans. */
function sortKeys(n: number): void {
  if (n > FEW) {
    if (many.length < n) many = new Float64Array(Math.max(n, many.length * 2));
    const sorted = many.subarray(0, n);
    for (let i = 0; i < n; i++) sorted[i] = keys[i];
    sorted.sort();
    for (let i = 0; i < n; i++) keys[i] = sorted[i];
    return;
  }
  for (let i = 1; i < n; i++) {
    const k = keys[i];
    let j = i - 1;
    while (j >= 0 && keys[j] > k) {
      keys[j + 1] = keys[j];
      j--;
    }
    keys[j + 1] = k;
  }
}

function sortKey(i: number): number {
  const len = Math.min(ends[i] - starts[i], 16383);
  return ((starts[i] * 128 + (127 - RULES[rules[i]].priority)) * 16384 + (16383 - len)) * 4096 + i;
}

function colourLine(line: string, palette: Palette): string {
  const cut = line.length > SEARCH_WINDOW;
  const text = cut ? line.slice(0, SEARCH_WINDOW) : line;
  const edge = cut ? line.slice(SCAN_WINDOW, SEARCH_WINDOW - EDGE_READ) : '';
  spans = 0;
  const nonAscii = NON_ASCII_CHAR.test(text);
  levelWords(text);
  for (let r = LEVELS; r < RULES.length; r++) {
    const { need, stop } = RULES[r];
    // a token that may cross the searched part's end: this rule reads the whole piece
    const piece = cut && stop !== null && !stop.test(edge) ? line : text;
    if (need === NON_ASCII ? !nonAscii : need === HEX_RUN ? !hasHexRun(piece) : need && piece.indexOf(need) < 0) continue;
    const re = RULES[r].re;
    re.lastIndex = 0;
    let found = 0;
    let m: RegExpExecArray | null;
    while ((m = re.exec(piece)) !== null) {
      if (m.index >= SCAN_WINDOW) break;
      addSpan(m.index, m.index + m[0].length, r);
      if (++found >= MATCHES_PER_RULE) break;
    }
  }
  const n = spans;
  if (n === 0) return line;
  for (let i = 0; i < n; i++) keys[i] = sortKey(i);
  sortKeys(n);
  const open = openersFor(palette);
  let out = '';
  let mark = 0;
  for (let k = 0; k < n; k++) {
    const i = keys[k] % 4096;
    if (starts[i] < mark) continue;
    out += line.slice(mark, starts[i]) + open[rules[i]] + line.slice(starts[i], ends[i]) + '\x1b[0m';
    mark = ends[i];
  }
  return out + line.slice(mark);
}

/**
 * Colours one line of output (without its LF). Lines shorter than 3 characters and lines
 * that already hold an escape sequence come back unchanged; a trailing CR is kept in place.
 */
export function highlightPiece(piece: string, palette: Palette): string {
  if (piece.length < 3 || piece.indexOf('\x1b') >= 0) return piece;
  if (piece.charCodeAt(piece.length - 1) === 13) {
    const rest = piece.slice(0, -1);
    return rest.length < 3 ? piece : colourLine(rest, palette) + '\r';
  }
  return colourLine(piece, palette);
}

// DEC private mode switches (bracketed paste, cursor visibility, ...) carry no colour and
// move nothing; bash writes "ESC[?2004l" right before every command's output, on the same
// line as its first row.
const MODE_SWITCH = /\x1b\[\?[\d;]*[hl]/g;
const SCREEN_MODES = /(?:^|[?;])(?:1049|1047|47)(?:[;hl])/;

/**
 * Colours the text around the mode switches of a line that holds no other escape sequence;
 * null when the line holds anything else (its own colours, cursor motion, screen switches).
 */
export function highlightAroundModes(piece: string, palette: Palette): string | null {
  let out = '';
  let last = 0;
  MODE_SWITCH.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = MODE_SWITCH.exec(piece)) !== null) {
    if (SCREEN_MODES.test(m[0].slice(2))) return null;
    const text = piece.slice(last, m.index);
    if (text.indexOf('\x1b') >= 0) return null;
    out += highlightPiece(text, palette) + m[0];
    last = m.index + m[0].length;
  }
  const rest = piece.slice(last);
  if (last === 0 || rest.indexOf('\x1b') >= 0) return null;
  return out + highlightPiece(rest, palette);
}
