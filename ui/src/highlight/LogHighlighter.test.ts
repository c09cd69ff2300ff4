import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LogHighlighter } from './LogHighlighter';
import { DARK_PALETTE, LIGHT_PALETTE, type Palette } from './rules';
import { altScreenAfter, scan, stripEscapes } from './escapes';

const E = '\x1b';
const ERR_DARK = `${E}[1;38;5;210mERROR${E}[0m`;

function setup(opts: { enabled?: boolean; palette?: Palette } = {}) {
  const state = { enabled: opts.enabled ?? true, palette: opts.palette ?? DARK_PALETTE };
  const writes: string[] = [];
  const h = new LogHighlighter({
    enabled: () => state.enabled,
    palette: () => state.palette,
    write: (t) => writes.push(t),
  });
  return { h, writes, state, all: () => writes.join('') };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('LogHighlighter', () => {
  it('writes complete lines at once and holds the partial rest for 20 ms', () => {
    const { h, writes } = setup();
    h.feed('an ERROR\nuser@host:~$ ');
    expect(writes).toEqual([`an ${ERR_DARK}\n`]);
    vi.advanceTimersByTime(19);
    expect(writes).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(writes[1]).toBe('user@host:~$ ');
  });

  it('restarts the hold with every chunk and colours a flushed partial line by itself', () => {
    const { h, writes } = setup();
    h.feed('ER');
    vi.advanceTimersByTime(15);
    h.feed('ROR');
    vi.advanceTimersByTime(15);
    expect(writes).toEqual([]);
    vi.advanceTimersByTime(5);
    expect(writes).toEqual([ERR_DARK]);
    h.feed(' again ERROR\n');
    expect(writes[1]).toBe(` again ${ERR_DARK}\n`);
  });

  it('passes echoed keystrokes unchanged after the hold', () => {
    const { h, writes } = setup();
    h.feed('7');
    vi.advanceTimersByTime(20);
    expect(writes).toEqual(['7']);
  });

  it('flushes a partial line as soon as it grows past 8192 characters', () => {
    const { h, writes } = setup();
    h.feed('x'.repeat(8000));
    expect(writes).toEqual([]);
    h.feed('y'.repeat(1000));
    expect(writes.join('')).toHaveLength(9000);
  });

  it('keeps CR LF line ends untouched', () => {
    const { h, all } = setup();
    h.feed('an ERROR\r\n');
    expect(all()).toBe(`an ${ERR_DARK}\r\n`);
  });

  it('writes chunk by chunk, unchanged, when switched off, after what was pending', () => {
    const { h, writes, state } = setup();
    h.feed('partial ERROR');
    state.enabled = false;
    h.feed(' more\n');
    expect(writes).toEqual(['partial ERROR', ' more\n']);
    h.feed('x');
    expect(writes[2]).toBe('x');
  });

  it('flush() writes what is pending uncoloured once switched off', () => {
    const { h, writes, state } = setup();
    h.feed('ERROR pending');
    state.enabled = false;
    h.flush();
    expect(writes).toEqual(['ERROR pending']);
    vi.advanceTimersByTime(50);
    expect(writes).toHaveLength(1);
  });

  it('dispose() writes out a pending partial line', () => {
    const { h, writes } = setup();
    h.feed('bye');
    h.dispose();
    expect(writes).toEqual(['bye']);
  });

  it('asks for the palette on every render', () => {
    const { h, writes, state } = setup();
    h.feed('an ERROR\n');
    state.palette = LIGHT_PALETTE;
    h.feed('an ERROR\n');
    expect(writes[1]).toContain('38;5;160m');
  });

  describe('escape sequences', () => {
    it('holds back a sequence split across chunks with the partial line', () => {
      const { h, writes } = setup();
      h.feed(`ok 10 ${E}[38;5;`);
      vi.advanceTimersByTime(20);
      // the number is coloured, the open sequence is kept back
      expect(writes).toEqual([`ok ${E}[38;5;180m10${E}[0m `]);
      h.feed('1;31mred 42\n');
      expect(writes[1]).toBe(`${E}[38;5;1;31mred 42\n`);
    });

    it('holds back an open sequence before the last LF', () => {
      const { h, writes } = setup();
      h.feed(`ERROR one\n${E}]0;tit`);
      vi.advanceTimersByTime(20);
      h.feed('le 42\nrest 7\x07 text\n');
      const out = writes.join('');
      // nothing inside the title string got colour codes
      expect(out).toContain(`${E}]0;title 42\nrest 7\x07 text\n`);
    });

    it('never colours text inside a sequence that was cut by the size limit', () => {
      const { h, all } = setup();
      h.feed(`${E}]0;` + 'x'.repeat(9000));
      expect(all()).toHaveLength(9004);
      h.feed(' 42 ERROR\x07 then ERROR\n');
      expect(all().endsWith(' 42 ERROR\x07 then ERROR\n')).toBe(true);
      h.feed('after ERROR\n');
      expect(all().endsWith(`after ${ERR_DARK}\n`)).toBe(true);
    });

    it('writes a complete trailing sequence with the partial line', () => {
      const { h, writes } = setup();
      h.feed(`$ ${E}[0m`);
      vi.advanceTimersByTime(20);
      expect(writes).toEqual([`$ ${E}[0m`]);
    });
  });

  it('colours the first output line behind the shell\'s bracketed-paste switch', () => {
    const { h, all } = setup();
    h.feed(`${E}[?2004l\rERROR x\r\n`);
    expect(all()).toBe(`${E}[?2004l\r${ERR_DARK} x\r\n`);
  });

  it.each([
    ['its own colours', `${E}[?2004l${E}[31mERROR${E}[0m\n`],
    ['cursor motion', `${E}[?25lERROR${E}[2C x\n`],
    ['a screen switch', `${E}[?1049hERROR\n`],
  ])('leaves a line with a mode switch and %s unchanged', (_n, line) => {
    const { h, all } = setup();
    h.feed(line);
    expect(all()).toBe(line);
  });

  // Lines held across chunks come out as if the output had come in one piece: a held line
  // finished by the next chunk, a sequence open across a line end (a title with a line break
  // in it), colour codes of the server's own, the alternate screen, CR LF line ends.
  const LOG = [
    '2024-05-01 12:00:01 INFO served /api/v1/items in 12ms from 10.0.0.7:8080\r\n',
    'an ERROR in worker 3\n',
    `${E}]0;title with a\nline break${E}\\plain after the title, 42 items\n`,
    `${E}[31mred of its own WARN${E}[0m\n`,
    `${E}[?2004lbash switched paste mode off; exit 1\n`,
    `${E}[?1049hfull screen ERROR 7\n${E}[?1049l`,
    'back: "quoted" and [tag] and 0xdeadbeefdeadbeef00\n',
    'a partial line at the end, 99',
  ].join('');
  it.each([1, 2, 7, 33, 64, 101, LOG.length])('gives the same text in chunks of %i as in one', (size) => {
    const whole = setup();
    whole.h.feed(LOG);
    whole.h.flush();
    const chunked = setup();
    for (let at = 0; at < LOG.length; at += size) {
      const before = chunked.writes.length;
      chunked.h.feed(LOG.slice(at, at + size));
      // one write at most for each chunk
      expect(chunked.writes.length - before).toBeLessThanOrEqual(1);
    }
    chunked.h.flush();
    expect(chunked.all()).toBe(whole.all());
    expect(stripEscapes(chunked.all())).toBe(stripEscapes(LOG));
  });

  it('writes a held line finished by the next chunk together with that chunk\'s lines', () => {
    const { h, writes } = setup();
    h.feed('first ERROR li');
    h.feed('ne\nsecond ERROR\nthird pa');
    expect(writes).toEqual([`first ${ERR_DARK} line\nsecond ${ERR_DARK}\n`]);
    h.feed('rt\n');
    expect(writes[1]).toBe('third part\n');
  });

  it('holds a held line back with a sequence left open at the next chunk\'s only line end', () => {
    const { h, writes } = setup();
    h.feed(`an ERROR before ${E}]0;tit`);
    h.feed(`le with a\nline break`);
    expect(writes).toEqual([`an ${ERR_DARK} before `]);
    h.feed(`${E}\\ after\n`);
    expect(writes[1]).toBe(`${E}]0;title with a\nline break${E}\\ after\n`);
  });

  describe('alternate screen', () => {
    it('colours nothing while a full-screen program holds it', () => {
      const { h, all } = setup();
      h.feed(`${E}[?1049h${E}[H`);
      vi.advanceTimersByTime(20);
      h.feed('ERROR in less\r\n10.0.0.1 here\r\n');
      expect(all()).toBe(`${E}[?1049h${E}[HERROR in less\r\n10.0.0.1 here\r\n`);
      h.feed(`${E}[?1049l`);
      vi.advanceTimersByTime(20);
      h.feed('back ERROR\n');
      expect(all().endsWith(`back ${ERR_DARK}\n`)).toBe(true);
      expect(h.alternateScreen).toBe(false);
    });

    it('tracks the screen while switched off too', () => {
      const { h, all, state } = setup({ enabled: false });
      h.feed(`${E}[?1049h`);
      state.enabled = true;
      h.flush();
      h.feed('ERROR\n');
      expect(all()).toBe(`${E}[?1049hERROR\n`);
    });
  });
});

describe('escape helpers', () => {
  it.each([
    ['plain', 'abc', 3],
    ['lone ESC', `ab${E}`, 2],
    ['open CSI', `ab${E}[1;3`, 2],
    ['complete CSI', `ab${E}[1;3m`, 8],
    ['open OSC', `a${E}]0;x`, 1],
    ['OSC ended by BEL', `a${E}]0;x\x07b`, 8],
    ['OSC ended by ST', `a${E}]0;x${E}\\b`, 9],
    ['ESC ending a string, open', `a${E}]0;x${E}`, 6],
    ['charset designator open', `a${E}(`, 1],
    ['charset designator complete', `a${E}(B`, 4],
    ['CAN aborts', `a${E}[12\x18`, 6],
  ])('scan: %s', (_n, text, openAt) => {
    expect(scan(0, text).openAt).toBe(openAt);
  });

  it('altScreenAfter follows 1049/1047/47 and a full reset', () => {
    expect(altScreenAfter(false, `${E}[?1049h`)).toBe(true);
    expect(altScreenAfter(false, `${E}[?1;1047h`)).toBe(true);
    expect(altScreenAfter(true, `${E}[?47l`)).toBe(false);
    expect(altScreenAfter(true, `${E}c`)).toBe(false);
    expect(altScreenAfter(true, `${E}[?25h`)).toBe(true);
  });

  it('stripEscapes removes colour codes and titles', () => {
    expect(stripEscapes(`${E}[1;31mPassword:${E}[0m `)).toBe('Password: ');
    expect(stripEscapes(`${E}]0;t\x07a${E}(Bb`)).toBe('ab');
  });
});
