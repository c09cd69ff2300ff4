// The terminal draws its cells in order, as a terminal does: a server's text cannot reorder
// a row, neither with the explicit formatting characters of bidirectional text (an override
// U+202E makes `ls` show invoice_<U+202E>fdp.exe as invoice_exe.pdf in a row drawn as
// plain text) nor with right-to-left letters. Checked where the page draws rows as text:
// the standard renderer, which the window uses without a GPU.
import { test, expect, type App } from '../support/harness';
import { openTab } from '../support/session';
import { run } from './terminal-helpers';

/**
 * Where the standard renderer drew the characters of the buffer line that starts with
 * `start`: each visible character with the column its left edge lies in, left to right;
 * and what the buffer holds, cell by cell (cells whose characters all draw nothing left
 * out). A row drawn in cell order gives the same list twice.
 */
function drawnAndHeld(app: App, id: string, start: string) {
  return app.page.evaluate(
    ({ tid, start }) => {
      const format = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
      const term = (window as any).__termHandles.get(tid).term;
      const b = term.buffer.active;
      for (let y = b.length - 1; y >= 0; y--) {
        const line = b.getLine(y);
        if (!line.translateToString(true).startsWith(start)) continue;
        const held: Array<[string, number]> = [];
        for (let x = 0; x < term.cols; x++) {
          const chars = (line.getCell(x)?.getChars() ?? '').replace(format, '');
          if (chars && chars !== ' ') held.push([chars, x]);
        }
        const row = term.element.querySelectorAll('.xterm-rows > div')[y - b.viewportY] as HTMLElement;
        const screen = term.element.querySelector('.xterm-screen').getBoundingClientRect();
        const cw = screen.width / term.cols;
        const drawn: Array<[string, number, number]> = [];
        const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
          for (let i = 0; i < n.data.length; i++) {
            const c = n.data[i];
            if (c === ' ' || c === '\u00a0') continue;
            const r = document.createRange();
            r.setStart(n, i);
            r.setEnd(n, i + 1);
            const box = r.getBoundingClientRect();
            if (box.width < 0.5) continue; // draws nothing
            drawn.push([c, Math.floor((box.left - screen.left + 0.5) / cw), box.left]);
          }
        }
        drawn.sort((p, q) => p[2] - q[2]);
        return { drawn: drawn.map(([c, col]) => [c, col] as [string, number]), held };
      }
      return null;
    },
    { tid: id, start },
  );
}

// Each case: what printf writes (octal escapes of the UTF-8 bytes) and how its line starts.
const CASES = [
  { what: 'an override (U+202E)', printf: 'invoice_\\342\\200\\256fdp.exe', start: 'invoice_' },
  // an override in each cell of a run, which is drawn as one piece of text
  { what: 'overrides inside a run', printf: 'run_a\\342\\200\\256b\\342\\200\\256c\\342\\200\\256d_end', start: 'run_' },
  { what: 'an embedding and a mark (U+202B, U+200F)', printf: 'rle_\\342\\200\\253ab cd\\342\\200\\254_rlm\\342\\200\\217.end', start: 'rle_' },
  { what: 'an isolate (U+2067 … U+2069)', printf: 'rli_\\342\\201\\247ab cd\\342\\201\\251_tail', start: 'rli_' },
  { what: 'Hebrew letters', printf: 'heb_\\327\\220\\327\\221\\327\\222 xyz', start: 'heb_' },
  // drawn a cell wide by the monospace font, so drawn as one piece of text
  { what: 'Arabic letters', printf: 'ara_\\330\\250\\330\\252\\330\\253 xyz', start: 'ara_' },
];

test.describe('rows drawn as text', () => {
  // The standard renderer draws, as in the window without a GPU: the page gets no WebGL.
  test.beforeEach(async ({ app }) => {
    await app.page.addInitScript(() => {
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
        return /webgl/.test(kind) ? null : (get as any).call(this, kind, ...rest);
      } as typeof get;
    });
  });

  test('a row is drawn in the order of its cells, whatever bidirectional text it holds', async ({ app, sshd }) => {
    await app.open();
    const id = await openTab(app, sshd);
    expect(await app.page.evaluate((tid) => (window as any).__termProbes.get(tid).renderer(), id)).toBe('dom');
    await run(app, id, CASES.map((c) => `printf '${c.printf}\\n'`).join('; '));
    for (const c of CASES) {
      const held = (await drawnAndHeld(app, id, c.start))!.held;
      await expect
        .poll(async () => (await drawnAndHeld(app, id, c.start))!.drawn, { message: c.what })
        .toEqual(held);
    }
  });
});
