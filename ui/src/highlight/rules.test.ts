import { describe, expect, it } from 'vitest';
import { DARK_PALETTE, highlightPiece, LIGHT_PALETTE, type Palette } from './rules';

const E = '\x1b';

// Reads a coloured line back as [text, sgr parameters] spans.
function spans(out: string): Array<[string, string]> {
  const re = /\x1b\[([\d;]+)m([^\x1b]*)\x1b\[0m/g;
  const found: Array<[string, string]> = [];
  let m: RegExpExecArray | null;
  while ((m = re.exec(out)) !== null) found.push([m[2], m[1]]);
  return found;
}
const plain = (out: string) => out.replace(/\x1b\[[\d;]*m/g, '');

const D = DARK_PALETTE;
const fg = (p: Palette, cls: keyof Palette, bold = false, ul = false) =>
  (bold ? '1;' : '') + (ul ? '4;' : '') + '38;5;' + p[cls];

describe('highlightPiece', () => {
  const cases: Array<[string, string, Array<[string, string]>]> = [
    [
      'log line with five spans',
      '2024-05-01 12:00:00,123 ERROR [main] Connection to 10.0.0.5:5432 failed after 30s',
      [
        ['2024-05-01 12:00:00,123', fg(D, 'dim')],
        ['ERROR', fg(D, 'error', true)],
        ['[main]', fg(D, 'tag')],
        ['10.0.0.5:5432', fg(D, 'ip')],
        ['30s', fg(D, 'number')],
      ],
    ],
    [
      'percent stays plain, path coloured',
      'WARN disk 95% used on /var/lib/mysql',
      [
        ['WARN', fg(D, 'warn')],
        ['95', fg(D, 'number')],
        ['/var/lib/mysql', fg(D, 'path')],
      ],
    ],
    [
      'Chinese failure and warning words',
      '连接超时，重试 3 次后失败',
      [
        ['超时', fg(D, 'error')],
        ['重试', fg(D, 'warn')],
        ['3', fg(D, 'number')],
        ['失败', fg(D, 'error')],
      ],
    ],
    [
      'dotted class name and duration',
      'svc.worker.pool.Runner started in 2.5s',
      [
        ['svc.worker.pool.Runner', fg(D, 'path')],
        ['2.5s', fg(D, 'number')],
      ],
    ],
    [
      'url underlined, ends before the closing parenthesis',
      'see (https://example.com/a?b=1) FATAL',
      [
        ['https://example.com/a?b=1', fg(D, 'url', false, true)],
        ['FATAL', fg(D, 'fatal', true)],
      ],
    ],
    [
      'quoted string, long hex, time with fraction',
      'id "abc def" 0123456789abcdef01 at 10:11:12.345',
      [
        ['"abc def"', fg(D, 'string')],
        ['0123456789abcdef01', fg(D, 'dim')],
        ['10:11:12.345', fg(D, 'dim')],
      ],
    ],
    [
      'path after a colon or dot is not a path',
      'x:/a/b and ./c/d and /e/f',
      [['/e/f', fg(D, 'path')]],
    ],
    [
      'earliest span wins over a later higher-priority one inside it',
      '"an ERROR inside"',
      [['"an ERROR inside"', fg(D, 'string')]],
    ],
    ['lower-case level words stay plain', 'error warning info', []],
    [
      'bracketed level words take their level colour, brackets plain',
      '[ERROR] a [WARN] b [INFO] c [DEBUG] d [FATAL]',
      [
        ['ERROR', fg(D, 'error', true)],
        ['WARN', fg(D, 'warn')],
        ['INFO', fg(D, 'info')],
        ['DEBUG', fg(D, 'debug')],
        ['FATAL', fg(D, 'fatal', true)],
      ],
    ],
    [
      'a tag that only begins with a level word, or is one in lower case, stays a tag',
      '[ERRORS] [WARNer] [info] [main-1]',
      [
        ['[ERRORS]', fg(D, 'tag')],
        ['[WARNer]', fg(D, 'tag')],
        ['[info]', fg(D, 'tag')],
        ['[main-1]', fg(D, 'tag')],
      ],
    ],
  ];
  it.each(cases)('%s', (_name, line, want) => {
    const out = highlightPiece(line, D);
    expect(plain(out)).toBe(line);
    expect(spans(out)).toEqual(want);
  });

  it('leaves short lines and lines holding ESC unchanged', () => {
    expect(highlightPiece('42', D)).toBe('42');
    expect(highlightPiece('7\r', D)).toBe('7\r');
    const coloured = `${E}[31mERROR${E}[0m at 10.0.0.1`;
    expect(highlightPiece(coloured, D)).toBe(coloured);
  });

  it('keeps a trailing CR behind the colours', () => {
    const out = highlightPiece('ERROR here\r', D);
    expect(out.endsWith('\r')).toBe(true);
    expect(spans(out)).toEqual([['ERROR', fg(D, 'error', true)]]);
  });

  it('uses the palette of the theme', () => {
    expect(highlightPiece('an ERROR', LIGHT_PALETTE)).toContain(`${E}[1;38;5;160mERROR${E}[0m`);
    expect(highlightPiece('an ERROR', DARK_PALETTE)).toContain(`${E}[1;38;5;210mERROR${E}[0m`);
  });

  it('ignores matches starting at 4096 or later', () => {
    const line = 'x'.repeat(4499) + ' ERROR ' + 'y'.repeat(494);
    expect(line.length).toBe(5000);
    expect(highlightPiece(line, D)).toBe(line);
    const early = 'x'.repeat(4089) + ' ERROR';
    expect(spans(highlightPiece(early, D))).toEqual([['ERROR', fg(D, 'error', true)]]);
  });

  it('uses at most 65 matches of one rule', () => {
    const line = Array.from({ length: 70 }, () => 'ERROR').join(' ');
    const got = spans(highlightPiece(line, D)).filter(([t]) => t === 'ERROR');
    expect(got).toHaveLength(65);
  });
});
