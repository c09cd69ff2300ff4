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
}

const rule = (re: RegExp, cls: HighlightClass, priority: number, bold = false, underline = false, need = ''): Rule => ({
  re, need, cls, bold, underline, priority,
});
// the two rules of Chinese words are skipped on lines without any non-ASCII character
const NON_ASCII = '\u0080';

export const RULES: readonly Rule[] = [
  rule(/\b(FATAL|CRITICAL|CRIT|PANIC|EMERG)\b/g, 'fatal', 100, true),
  rule(/\b(ERROR|ERR|SEVERE|FAIL|FAILED|FAILURE|EXCEPTION)\b/g, 'error', 90, true),
  rule(/\b(WARN|WARNING)\b/g, 'warn', 80),
  rule(/\b(INFO|NOTICE)\b/g, 'info', 70),
  rule(/\b(DEBUG|TRACE|VERBOSE|FINE|FINER)\b/g, 'debug', 60),
  rule(/(失败|错误|异常|超时|拒绝|断开|崩溃|导致)/g, 'error', 86, false, false, NON_ASCII),
  rule(/(警告|重试|降级)/g, 'warn', 76, false, false, NON_ASCII),
  rule(/https?:\/\/[^\s"'<>)\]]+/g, 'url', 95, false, true, 'http'),
  rule(/\b\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}:\d{2}(?:[.,]\d{1,6})?(?:Z|[+-]\d{2}:?\d{2})?/g, 'dim', 50, false, false, '-'),
  rule(/\b\d{4}-\d{2}-\d{2}\b/g, 'dim', 48, false, false, '-'),
  rule(/\b\d{2}:\d{2}:\d{2}(?:[.,]\d{3,6})?\b/g, 'dim', 46, false, false, ':'),
  rule(/\b(?:\d{1,3}\.){3}\d{1,3}(?::\d{1,5})?\b/g, 'ip', 55, false, false, '.'),
  rule(/(?<![\w:.])(\/[\w.@%+-]+(?:\/[\w.@%+-]+)+)/g, 'path', 40, false, false, '/'),
  rule(/\[[A-Za-z][\w.\-]{0,30}\]/g, 'tag', 12, false, false, '['),
  rule(/\b[a-z][a-z0-9_]{1,}(?:\.[a-zA-Z_][\w]*){2,}\b/g, 'path', 10, false, false, '.'),
  rule(/"[^"\n]{1,200}"/g, 'string', 30, false, false, '"'),
  rule(/\b[0-9a-fA-F]{16,}\b/g, 'dim', 15),
  rule(/\b\d+(?:\.\d+)?(?:ms|us|µs|ns|s|MB|GB|KB|TB|B|%|rps|qps)?\b/g, 'number', 20),
];

/** Matches starting at or beyond this position of a piece are not used. */
export const SCAN_WINDOW = 4096;
/** At most this many matches of one rule in one piece. */
export const MATCHES_PER_RULE = 65;
// A very long piece is searched only this far, so that its cost stays bounded; a match that
// starts inside the window and runs past this point is cut there (only a token of more
// than 4096 characters can do that).
const SEARCH_LIMIT = SCAN_WINDOW * 2;

// Spans are kept in flat arrays (start, end, rule index) to spare allocations per match.
const starts: number[] = [];
const ends: number[] = [];
const rules: number[] = [];
const order: number[] = [];

function compareSpans(a: number, b: number): number {
  return (
    starts[a] - starts[b] ||
    RULES[rules[b]].priority - RULES[rules[a]].priority ||
    ends[b] - starts[b] - (ends[a] - starts[a]) ||
    a - b
  );
}

function colourText(r: Rule, palette: Palette): string {
  return '\x1b[' + (r.bold ? '1;' : '') + (r.underline ? '4;' : '') + '38;5;' + palette[r.cls] + 'm';
}

function colourLine(line: string, palette: Palette): string {
  const text = line.length > SEARCH_LIMIT ? line.slice(0, SEARCH_LIMIT) : line;
  starts.length = ends.length = rules.length = 0;
  const nonAscii = /[^\x00-\x7f]/.test(text);
  for (let r = 0; r < RULES.length; r++) {
    const need = RULES[r].need;
    if (need === NON_ASCII ? !nonAscii : need && text.indexOf(need) < 0) continue;
    const re = RULES[r].re;
    re.lastIndex = 0;
    let found = 0;
    let m: RegExpExecArray | null;
    while ((m = re.exec(text)) !== null) {
      if (m.index >= SCAN_WINDOW) break;
      starts.push(m.index);
      ends.push(m.index + m[0].length);
      rules.push(r);
      if (++found >= MATCHES_PER_RULE) break;
    }
  }
  if (starts.length === 0) return line;
  order.length = 0;
  for (let i = 0; i < starts.length; i++) order.push(i);
  order.sort(compareSpans);
  let out = '';
  let mark = 0;
  for (const i of order) {
    if (starts[i] < mark) continue;
    const r = RULES[rules[i]];
    out += line.slice(mark, starts[i]) + colourText(r, palette) + line.slice(starts[i], ends[i]) + '\x1b[0m';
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
