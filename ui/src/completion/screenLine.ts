// Reads a command's screen line back from the terminal widget's normal buffer: the rows it
// covers joined into one text, and the text around the cursor while a line is being typed.
// A wide character that did not fit at a row's end leaves that row's last cell empty, or
// blank where the shell wrote a space into it (bash and zsh do): the cell is left out where
// the rows are joined, and where it held a blank the text with it is kept as well, for a
// space that was typed there.
import type { IBufferCell, IBufferLine, Terminal } from '@xterm/xterm';
import { FOLDER_OPENING } from './promptForm';

/** A screen line as read back. */
export interface ScreenLine {
  /** Its rows joined, trailing blanks removed. */
  text: string;
  /** The same with the blanks kept that stood before a wide character on the next row. */
  withBlanks: string;
  /** The text of its last row, trailing blanks removed. */
  lastRow: string;
  /** The cells its last row uses, up to its last cell that is neither empty nor blank. */
  lastEnd: number;
  cols: number;
}

/** What stands around the cursor on its screen line. */
export interface AtCursor {
  /** The text before the cursor, from the start of its screen line. */
  before: string;
  /** The text right of the cursor on its row, trailing blanks removed. */
  after: string;
  /** How many rows above the cursor's row the screen line starts. */
  up: number;
  /** The cells the cursor's row uses. */
  usedEnd: number;
  cols: number;
}

function usedCells(row: IBufferLine, cols: number): number {
  for (let x = Math.min(cols, row.length) - 1; x >= 0; x--) {
    const ch = row.getCell(x)?.getChars() ?? '';
    if (ch !== '' && ch.trim() !== '') return x + 1;
  }
  return 0;
}

/**
 * The whole text of row `r`, without its last cell when a wide character on the next row
 * did not fit there; `blank` is the text that cell held (a blank, or empty).
 */
function fullRow(term: Terminal, r: number): { text: string; blank: string } {
  const buf = term.buffer.normal;
  const row = buf.getLine(r)!;
  const cols = term.cols;
  const next = buf.getLine(r + 1);
  const last = row.getCell(cols - 1)?.getChars() ?? '';
  const skipped = !!next && (last === '' || last === ' ') && next.getCell(0)?.getWidth() === 2;
  return { text: row.translateToString(false, 0, skipped ? cols - 1 : cols), blank: skipped ? last : '' };
}

/** The first row of the screen line that ends on row `last`, going up by wrap marks. */
function firstWrapped(term: Terminal, last: number, most: number): number {
  const buf = term.buffer.normal;
  let first = last;
  while (first > 0 && last - first < most && buf.getLine(first)?.isWrapped) first--;
  return first;
}

/**
 * The screen line made of rows `first` to `last` (`first` null: as far up as the wrap
 * marks go, at most `most` rows).
 */
export function readLine(term: Terminal, last: number, first: number | null, most: number): ScreenLine | null {
  const buf = term.buffer.normal;
  const lastLine = last >= 0 ? buf.getLine(last) : undefined;
  if (!lastLine) return null;
  const top = first ?? firstWrapped(term, last, most);
  let text = '';
  let withBlanks = '';
  for (let r = top; r < last; r++) {
    const row = fullRow(term, r);
    text += row.text;
    withBlanks += row.text + row.blank;
  }
  const lastRow = lastLine.translateToString(true);
  const trim = (t: string) => t.replace(/\s+$/, '');
  return {
    text: trim(text + lastRow),
    withBlanks: trim(withBlanks + lastRow),
    lastRow: trim(lastRow),
    lastEnd: usedCells(lastLine, term.cols),
    cols: term.cols,
  };
}

/** The text around the cursor, its screen line read up by wrap marks (at most `most` rows). */
export function readAtCursor(term: Terminal, most: number): AtCursor | null {
  const buf = term.buffer.normal;
  const y = buf.baseY + buf.cursorY;
  const row = buf.getLine(y);
  if (!row) return null;
  const first = firstWrapped(term, y, most);
  let before = '';
  for (let r = first; r < y; r++) before += fullRow(term, r).text;
  before += row.translateToString(false, 0, buf.cursorX);
  const after = row.translateToString(true, buf.cursorX);
  return { before, after, up: y - first, usedEnd: usedCells(row, term.cols), cols: term.cols };
}

/**
 * Whether a screen line may go on below row `r`: its last cell was written, and the row the
 * cursor went down to holds something already.
 */
export function goesOnBelow(term: Terminal, r: number): boolean {
  const buf = term.buffer.normal;
  if ((buf.getLine(r)?.getCell(term.cols - 1)?.getChars() ?? '') === '') return false;
  const below = buf.getLine(buf.baseY + buf.cursorY);
  return !!below && below.translateToString(true).trim() !== '';
}

/** A cell reused from one row read to the next: a flood reads one a line feed. */
let cell: IBufferCell | undefined;

/**
 * Whether row `r` of the normal buffer opens with `opening`, compared cell by cell (with
 * `FOLDER_OPENING`: with `~` or `/`, a prompt that opens with its working folder).
 */
export function rowOpensWith(term: Terminal, r: number, opening: string): boolean {
  const row = term.buffer.normal.getLine(r);
  if (!row) return false;
  if (opening === FOLDER_OPENING) {
    cell = row.getCell(0, cell) ?? cell;
    const ch = cell?.getChars();
    return ch === '~' || ch === '/';
  }
  let x = 0;
  for (const ch of opening) {
    cell = row.getCell(x, cell) ?? cell;
    if (!cell || (cell.getChars() || ' ') !== ch) return false;
    x += cell.getWidth() || 1;
  }
  return true;
}

/** The last row from `from` down to just below `above` that opens with `text`, if any. */
export function lastRowOpening(term: Terminal, from: number, above: number, text: string): number | null {
  const buf = term.buffer.normal;
  for (let r = from; r > above; r--) if (buf.getLine(r)?.translateToString(false).startsWith(text)) return r;
  return null;
}
