// What a paste hands to the terminal, the line count of the multi-line paste confirmation
// and its preview.
import { visibleText } from '../util/shownText';

/** Pastes that start this many lines or more (a final line break starts one more) are shown before they are sent. */
export const CONFIRM_LINES = 3;
const PREVIEW_LINES = 8;

// The controls a paste leaves out. ESC and the one-character CSI: with them a pasted text
// could end the bracketed paste early and have what follows taken as typed keys. The other
// C0 controls but TAB, LF and CR, and DEL: where the program did not ask for a bracketed
// paste they act as typed keys (^O runs the line, ^U kills what came before, ^C interrupts).
const UNSAFE = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\u009b]/g;

/** The text as it may enter the terminal: without the controls that act as keys, TAB, LF and CR kept. */
export function cleanPaste(text: string): string {
  return text.replace(UNSAFE, '');
}

/** The pieces of a text split at every CR LF, lone CR and lone LF. */
export function splitLines(text: string): string[] {
  return text.split(/\r\n|\r|\n/);
}

/** The lines a user sees in a text: a final line break ends the last line, it starts none. */
function shownLines(text: string): string[] {
  const lines = splitLines(text);
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

/** The number of lines a paste shows. */
export function countLines(text: string): number {
  return shownLines(text).length;
}

/** Whether a paste presses Enter twice or more: three lines, or two that each end in a line break. */
export function needsConfirm(text: string): boolean {
  return text.length > 0 && splitLines(text).length >= CONFIRM_LINES;
}

/** The first lines of a paste, their control characters made visible (tabs kept), with a remark on how many more follow. */
export function pastePreview(text: string): string {
  const lines = shownLines(text);
  const shown = lines
    .slice(0, PREVIEW_LINES)
    .map((line) => line.split('\t').map(visibleText).join('\t'))
    .join('\n');
  const more = lines.length - PREVIEW_LINES;
  return more > 0 ? `${shown}\n… 另有 ${more} 行` : shown;
}
