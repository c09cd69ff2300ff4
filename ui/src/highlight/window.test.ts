// The highlighter searches only the start of a long line; these lines put matches, and
// tokens that run on, across the end of that part, and compare the result with a plain
// search of the whole line by every rule under the same limits.
import { describe, expect, it } from 'vitest';
import {
  DARK_PALETTE, highlightPiece, MATCHES_PER_RULE, RULES, SCAN_WINDOW, SEARCH_WINDOW, type Palette,
} from './rules';

function plainHighlight(line: string, palette: Palette): string {
  if (line.length < 3 || line.includes('\x1b')) return line;
  if (line.endsWith('\r')) {
    const rest = line.slice(0, -1);
    return rest.length < 3 ? line : plainHighlight(rest, palette) + '\r';
  }
  const spans: Array<{ start: number; end: number; r: number }> = [];
  RULES.forEach((rule, r) => {
    const re = new RegExp(rule.re.source, 'g');
    let m: RegExpExecArray | null;
    let found = 0;
    while ((m = re.exec(line)) !== null && m.index < SCAN_WINDOW && found < MATCHES_PER_RULE) {
      spans.push({ start: m.index, end: m.index + m[0].length, r });
      found++;
      if (m[0].length === 0) re.lastIndex++;
    }
  });
  spans.sort((a, b) => a.start - b.start || RULES[b.r].priority - RULES[a.r].priority || b.end - a.end);
  let out = '';
  let mark = 0;
  for (const s of spans) {
    if (s.start < mark) continue;
    const rule = RULES[s.r];
    const open = '\x1b[' + (rule.bold ? '1;' : '') + (rule.underline ? '4;' : '') + '38;5;' + palette[rule.cls] + 'm';
    out += line.slice(mark, s.start) + open + line.slice(s.start, s.end) + '\x1b[0m';
    mark = s.end;
  }
  return out + line.slice(mark);
}

const rep = (c: string, n: number) => c.repeat(Math.max(1, n));
const filler = (n: number) => 'ab '.repeat(Math.ceil(n / 3)).slice(0, n);
/** `token` placed at `at` in a line of `len` characters of plain words. */
const place = (at: number, token: string, len = SEARCH_WINDOW + 600) =>
  filler(at) + token + filler(Math.max(0, len - at - token.length));

// Where tokens start: just inside and outside the scan window, and so that they end on
// either side of the searched part's end.
const near = (base: number) => [base - 40, base - 9, base - 5, base - 3, base - 2, base - 1, base, base + 1];
const AT = [...near(SCAN_WINDOW), ...near(SEARCH_WINDOW)];

const cases: Array<[string, (at: number) => string]> = [
  ['an address running past the searched part', (at) => place(at, 'https://example.com/' + 'q'.repeat(700))],
  ['an address that ends at the edge', (at) => place(at, 'http://h/' + rep('x', SEARCH_WINDOW - at - 9) + ' ok')],
  ['a long number', (at) => place(at, '7'.repeat(600) + 'ms')],
  ['a number whose fraction lies past the edge', (at) => place(at, '12.' + rep('5', SEARCH_WINDOW - at) + ' x')],
  ['a number whose unit lies across the edge', (at) => place(at, rep('4', SEARCH_WINDOW - 2 - at) + 'rps ')],
  ['a digit run that turns into a word', (at) => place(at, rep('3', SEARCH_WINDOW - at + 1) + 'z')],
  ['a hexadecimal run', (at) => place(at, 'deadBEEF'.repeat(80) + ' ')],
  ['a hexadecimal run ended by a word character', (at) => place(at, rep('f', SEARCH_WINDOW - at + 2) + 'g ')],
  ['a path', (at) => place(at, '/var' + '/log'.repeat(160))],
  ['a path behind a word character', (at) => place(at, 'x/var' + '/log'.repeat(160))],
  ['a dotted name', (at) => place(at, 'svc' + 'w'.repeat(500) + '.pool.Runner')],
  ['a level word at the edge', (at) => place(at, 'ERROR')],
  ['a level word that runs on into a word', (at) => place(at, 'ERROR' + rep('S', SEARCH_WINDOW - at))],
  ['a quoted string', (at) => place(at, '"' + 'q '.repeat(99) + '"')],
  ['a date and time', (at) => place(at, '2024-05-01 12:00:00.123456+08:00')],
  ['an address with a port', (at) => place(at, '10.0.0.5:5432 ')],
  ['more than 65 numbers, then a long token', (at) => '1 '.repeat(70) + place(at - 140, '9'.repeat(500))],
  ['a line ending in CR', (at) => place(at, 'https://a.b/' + 'c'.repeat(400)) + '\r'],
];

describe('highlighting a long line', () => {
  it.each(cases)('%s is coloured as by a search of the whole line', (_name, make) => {
    for (const at of AT) {
      const line = make(at);
      expect(line.length).toBeGreaterThan(SEARCH_WINDOW);
      const want = plainHighlight(line, DARK_PALETTE);
      const got = highlightPiece(line, DARK_PALETTE);
      if (got !== want) throw new Error(`differs with the token at ${at}`);
    }
  });

  it('colours a token that starts in the window as far as it runs', () => {
    const url = 'https://example.com/' + 'q'.repeat(9000);
    const out = highlightPiece('get ' + url + ' done', DARK_PALETTE);
    expect(out).toContain('\x1b[4;38;5;' + DARK_PALETTE.url + 'm' + url + '\x1b[0m');
  });
});
