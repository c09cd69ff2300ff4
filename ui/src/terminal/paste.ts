// Line counting and the preview of the multi-line paste confirmation.

/** Pastes of this many lines or more are shown before they are sent. */
export const CONFIRM_LINES = 3;
const PREVIEW_LINES = 8;

/** The pieces of a text split at every CR LF, lone CR and lone LF. */
export function splitLines(text: string): string[] {
  return text.split(/\r\n|\r|\n/);
}

/** The number of lines a paste counts: a trailing line break starts one more (empty) line. */
export function countLines(text: string): number {
  return splitLines(text).length;
}

export function needsConfirm(text: string): boolean {
  return text.length > 0 && countLines(text) >= CONFIRM_LINES;
}

/** The first lines of a paste, with a remark on how many more follow. */
export function pastePreview(text: string): string {
  const lines = splitLines(text);
  const shown = lines.slice(0, PREVIEW_LINES).join('\n');
  const more = lines.length - PREVIEW_LINES;
  return more > 0 ? `${shown}\n… 另有 ${more} 行` : shown;
}
