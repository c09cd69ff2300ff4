// Recognises a password prompt at the end of a terminal's output, so that what is typed
// next is treated as a secret. The output tail is kept across chunks, so a prompt split
// between chunks is seen, and escape sequences (colours, titles) are removed before the
// last line is matched.
import { stripEscapes } from '../highlight/escapes';

/** How much output is kept for the detector. */
export const TAIL_MAX = 400;

const PROMPT = /(?:^|[\r\n])[^\r\n]{0,60}(?:password|passphrase|passcode|密码|口令)[^\r\n]{0,24}[:：]\s*$/i;

/** The tail after one more chunk of output. */
export function appendTail(tail: string, text: string): string {
  const all = tail + text;
  return all.length > TAIL_MAX ? all.slice(all.length - TAIL_MAX) : all;
}

/** Whether the last line of the output tail is a password prompt. */
export function endsWithPasswordPrompt(tail: string): boolean {
  const last = tail.slice(tail.lastIndexOf('\n') + 1);
  return PROMPT.test(stripEscapes(last));
}
