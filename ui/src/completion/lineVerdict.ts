// How the screen shows a line that was entered, read when the row holding it has ended: behind
// a shell's prompt (the command to record: as typed, or as the shell completed, recalled or
// found it), bare (the tty's echo, or behind a program's text), or not at all. A right prompt
// beside it is left out. Whose a prompt is comes from the recorder (lineRecord.ts) as a rule.
import type { IMarker } from '@xterm/xterm';
import type { ScreenLine } from './screenLine';

export type Shown = 'none' | 'bare' | 'prompt';

/** What the terminal showed of a line while it was typed. */
export interface Typing {
  shown: Shown;
  /** The text before the echo, when shown. */
  prompt: string;
  /** The right prompt beside the echo, when there was one. */
  rprompt: string;
  /** The row the echo's screen line starts on, when shown behind a prompt. */
  anchor: IMarker | null;
  /** What stood before the cursor when the line editor began to read it (its prompt). */
  readPrompt: string;
  /** The same without what stood on the row before the line editor drew its prompt. */
  ownPrompt: string;
}

export interface Entered extends Typing {
  text: string;
  tainted: boolean;
  /** Decided by the next line feed that ends its row; otherwise waits for a prompt row. */
  next: boolean;
  /** The line without keys typed ahead of the line editor that it never drew ('' when none). */
  cut: string;
}

export type Verdict = { cmd: string; prompt: string } | 'bare' | 'none';

/** How a row that ended is read: which prefix is a shell's prompt, and whether it is the shell's own row. */
export interface RowRule {
  isPrompt(prefix: string, rightPrompt: boolean): boolean;
  /** The row was written while the shell read a line (its right-edge text is the shell's). */
  shellRow: boolean;
}

/** How a screen line shows an entered line: the command to record, bare, or not at all. */
export function judge(e: Entered, s: ScreenLine, rule: RowRule): Verdict {
  if (e.tainted) return judgeRead(e, s, rule);
  const v = judgeTyped(e, s, rule);
  // a space typed at a row's end, before a wide character that begins the next row
  return v === 'none' && s.withBlanks !== s.text ? judgeTyped(e, { ...s, text: s.withBlanks }, rule) : v;
}

/** A line typed as it stands: its text behind a prompt, then nothing or a right prompt. */
function judgeTyped(e: Entered, s: ScreenLine, rule: RowRule): Verdict {
  const { text } = e;
  let bare = false;
  for (let i = s.text.lastIndexOf(text); i >= 0; i = i > 0 ? s.text.lastIndexOf(text, i - 1) : -1) {
    const rest = s.text.slice(i + text.length);
    if (!restIsRightPrompt(e, s, rest, rule)) continue;
    const prefix = s.text.slice(0, i);
    if (rule.isPrompt(prefix, rest !== '' || e.rprompt !== '')) return { cmd: text, prompt: prefix };
    bare = true;
  }
  return bare ? 'bare' : 'none';
}

/** Text after a gap of two blanks that reaches the right edge of a screen line's last row. */
function atRightEdge(s: ScreenLine, rest: string): boolean {
  const shown = rest.trim();
  return s.lastRow.endsWith(shown) && s.lastEnd >= s.cols - 2 && /\s{2}/.test(rest);
}

/** Whether what follows a command on its screen line is nothing, or its right prompt. */
function restIsRightPrompt(e: Entered, s: ScreenLine, rest: string, rule: RowRule): boolean {
  if (rest === '') return true;
  if (!/^\s/.test(rest)) return false;
  if (e.rprompt !== '' && rest.trim() === e.rprompt) return true;
  // on the shell's own row the right prompt may have changed since (zsh's vi mode on Esc)
  if (rule.shellRow) return atRightEdge(s, rest);
  // seen behind its prompt with or without a right prompt: nothing else may follow
  if (e.rprompt !== '' || e.shown === 'prompt') return false;
  return atRightEdge(s, rest);
}

/**
 * A line the shell completed, recalled or found (Ctrl+R): read from the screen from where
 * the shell's prompt ends up to the right prompt: where it ended when typing began, else of
 * several places where the typed text begins, the one that agrees longest with it.
 */
function judgeRead(e: Entered, s: ScreenLine, rule: RowRule): Verdict {
  const typed = e.text.trimStart();
  const word = typed.split(/\s+/)[0];
  if (word === '') return 'none';
  const text = withoutRightPrompt(e, s, typed, rule);
  // on the row the shell read it at, the command begins where its prompt ended when typing
  // began, whatever was typed (a search at Ctrl+R)
  const p = e.readPrompt;
  if (rule.shellRow && p !== '' && text.startsWith(p) && rule.isPrompt(p, e.rprompt !== '')) {
    const cmd = text.slice(p.length).trim();
    return cmd === '' ? 'none' : { cmd, prompt: p };
  }
  let best = -1;
  let agree = 0;
  let bare = false;
  for (let i = text.indexOf(word); i >= 0; i = text.indexOf(word, i + 1)) {
    if (!rule.isPrompt(text.slice(0, i), e.rprompt !== '')) {
      bare = true;
      continue;
    }
    let n = word.length;
    while (n < typed.length && text[i + n] === typed[n]) n++;
    if (n > agree) {
      best = i;
      agree = n;
    }
  }
  if (best < 0) return bare ? 'bare' : 'none';
  const cmd = text.slice(best).trim();
  return cmd === '' ? 'none' : { cmd, prompt: text.slice(0, best) };
}

/**
 * The screen line's text without its right prompt: the one seen while the line was typed;
 * on the shell's own row, or for a line not seen then, text after a gap of two blanks on
 * the last row that reaches the right edge and was not typed. A line that ends at the edge
 * is no right prompt.
 */
function withoutRightPrompt(e: Entered, s: ScreenLine, typed: string, rule: RowRule): string {
  if (e.rprompt !== '' && s.text.endsWith(e.rprompt)) return s.text.slice(0, -e.rprompt.length).trimEnd();
  if (!rule.shellRow && (e.rprompt !== '' || e.shown === 'prompt')) return s.text;
  const m = /\s{2,}(\S+(?:\s\S+)*)$/.exec(s.lastRow);
  if (!m || s.lastEnd < s.cols - 2 || typed.trimEnd().endsWith(m[1])) return s.text;
  return s.text.slice(0, s.text.length - m[0].length);
}

