// Recognises a password prompt at the end of a terminal's output, so that what is typed
// next is treated as a secret. The output tail is kept across chunks, so a prompt split
// between chunks is seen, and escape sequences (colours, titles) are removed before the
// last line is matched. The shell's echo of the line being typed is not a prompt: a
// command that holds "code:" or "pin:" is the user's own text.
import { stripEscapes } from '../highlight/escapes';

/** How much output is kept for the detector. */
export const TAIL_MAX = 400;

const PROMPT =
  /(?:^|[\r\n])[^\r\n]{0,60}(?:password|pass ?phrase|passcode|\bpin\b|(?:verification|authentication|security|one[- ]time) code|密码|口令)[^\r\n]{0,24}[:：]\s*$/i;

// What a prompt names (a key file, an account's address, a card) can be as long as it likes:
// a quoted name, and a word holding a "/", each count as one character.
const QUOTED = /'[^'\r\n]*'|"[^"\r\n]*"/g;
const PATH_WORD = /[^\s'"]*\/[^\s'":：]*/g;

/** The tail after one more chunk of output. */
export function appendTail(tail: string, text: string): string {
  // Only what is kept is joined: the tail with a whole chunk of a flood (up to 64 KiB) and
  // then cut made the page copy every chunk of output once more.
  if (text.length >= TAIL_MAX) return text.slice(text.length - TAIL_MAX);
  const keep = TAIL_MAX - text.length;
  return (tail.length > keep ? tail.slice(tail.length - keep) : tail) + text;
}

/**
 * Whether the last line of the output tail is a password prompt. `typed` is the line being
 * typed: its echo at the end of the output is left out before the prompt is looked for.
 */
export function endsWithPasswordPrompt(tail: string, typed = ''): boolean {
  let last = stripEscapes(tail.slice(tail.lastIndexOf('\n') + 1));
  if (!isPrompt(last)) return false;
  // the echo may lag behind the keys: any start of the typed line counts as its echo
  for (let k = Math.min(typed.length, last.length); k > 0; k--) {
    if (last.endsWith(typed.slice(0, k))) {
      last = last.slice(0, last.length - k);
      break;
    }
  }
  return isPrompt(last);
}

function isPrompt(line: string): boolean {
  return PROMPT.test(line.replace(QUOTED, "''").replace(PATH_WORD, '/'));
}
