import { describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { LogHighlighter } from '../highlight/LogHighlighter';
import { OutputDecoder, openSequenceStart } from './outputText';
import { highlightPalette } from './palette';

const enc = new TextEncoder();
// Multi-byte characters (2, 3 and 4 bytes), colour, a window title and a hyperlink whose
// strings hold words the highlighter colours in plain text, SS3, a charset designation.
const SAMPLE = enc.encode(
  'héllo 世界 😀 \x1b[1;31mred\x1b[0m\r\n' +
    '\x1b]0;job ERROR 2024-01-01 12:00:00\x07plain words\r\n' +
    '\x1b]8;;http://x/y/z\x1b\\link\x1b]8;;\x1b\\\r\n' +
    '\x1bOA\x1b(Bend \x1b[38;5;210mWARN\x1b[0m\r\n',
);

function decodeParts(parts: Uint8Array[]): string[] {
  const d = new OutputDecoder();
  return parts.map((p) => d.decode(p));
}

describe('open escape sequence at the end of a text', () => {
  it.each([
    ['abc', -1],
    ['abc\x1b', 3],
    ['abc\x1b[', 3],
    ['abc\x1b[38;5', 3],
    ['abc\x1b[38;5;210m', -1],
    ['a\x1b]0;title', 1],
    ['a\x1b]0;title\x07', -1],
    ['a\x1b]8;;http://x\x1b', 1],
    ['a\x1b]0;t\x07b\x1b', 8],
    ['a\x1b]8;;http://x\x1b\\', -1],
    ['a\x1bP1$r', 1],
    ['a\x1bO', 1],
    ['a\x1bOA', -1],
    ['a\x1b(', 1],
    ['a\x1b(B', -1],
    ['a\x1b7', -1],
    ['a\x1b[1\x18x', -1], // cancelled
  ])('%j: %i', (text, at) => {
    expect(openSequenceStart(text)).toBe(at);
  });
});

describe('output decoding', () => {
  const whole = new TextDecoder().decode(SAMPLE);

  it('gives the same text whatever the split, never half a character or sequence', () => {
    for (let i = 1; i < SAMPLE.length; i++) {
      const parts = decodeParts([SAMPLE.slice(0, i), SAMPLE.slice(i)]);
      expect(parts.join(''), `split at ${i}`).toBe(whole);
      for (const p of parts) {
        expect(p.includes('\ufffd'), `split at ${i}`).toBe(false);
        expect(openSequenceStart(p), `split at ${i}: ${JSON.stringify(p)}`).toBe(-1);
      }
    }
  });

  it('takes the output a byte at a time', () => {
    const parts = decodeParts(Array.from(SAMPLE, (b) => Uint8Array.of(b)));
    expect(parts.join('')).toBe(whole);
  });

  it('turns invalid bytes into U+FFFD and keeps a byte-order mark', () => {
    const d = new OutputDecoder();
    expect(d.decode(Uint8Array.of(0xef, 0xbb, 0xbf, 0x41, 0xff, 0x42))).toBe('\ufeffA\ufffdB');
  });

  it('passes a runaway string on instead of holding it without end', () => {
    const d = new OutputDecoder();
    const big = '\x1b]0;' + 'x'.repeat(70 * 1024);
    expect(d.decode(enc.encode(big))).toBe(big);
  });
});

interface Drawn {
  lines: string[];
  colours: number[][];
  title: string;
}

/** Feeds the parts through the pane's output path (decoder, highlighter, widget), a pause between them. */
async function draw(parts: Uint8Array[]): Promise<Drawn> {
  const term = new Terminal({ cols: 60, rows: 8, allowProposedApi: true });
  let title = '';
  term.onTitleChange((t) => (title = t));
  const decoder = new OutputDecoder();
  const hl = new LogHighlighter({ enabled: () => true, palette: () => highlightPalette('dark'), write: (t) => term.write(t) });
  for (const p of parts) {
    const text = decoder.decode(p);
    if (text) hl.feed(text);
    // longer than the highlighter holds a partial line
    await new Promise((r) => setTimeout(r, 30));
  }
  hl.dispose();
  await new Promise<void>((r) => term.write('', r));
  const b = term.buffer.active;
  const lines: string[] = [];
  const colours: number[][] = [];
  for (let y = 0; y < 5; y++) {
    const line = b.getLine(y)!;
    lines.push(line.translateToString(true));
    const row: number[] = [];
    for (let x = 0; x < 20; x++) row.push(line.getCell(x)!.getFgColor());
    colours.push(row);
  }
  term.dispose();
  return { lines, colours, title };
}

describe('output split anywhere', () => {
  it('is drawn as if it had arrived whole', async () => {
    const whole = await draw([SAMPLE]);
    expect(whole.lines[0]).toBe('héllo 世界 😀 red');
    expect(whole.title).toBe('job ERROR 2024-01-01 12:00:00');
    // split inside each multi-byte character and escape sequence, and at some plain places
    const text = new TextDecoder().decode(SAMPLE);
    const points = new Set<number>();
    for (let i = 1; i < SAMPLE.length; i++) {
      const before = new TextDecoder().decode(SAMPLE.slice(0, i), { stream: true });
      if (!text.startsWith(before) || /\x1b[^\n]*$/.test(before) || SAMPLE[i] >= 0x80) points.add(i);
    }
    for (let i = 1; i < SAMPLE.length; i += 9) points.add(i);
    for (const i of points) {
      expect(await draw([SAMPLE.slice(0, i), SAMPLE.slice(i)]), `split at ${i}`).toEqual(whole);
    }
  }, 60_000);
});
