// A shell's prompt known by its form: what of a prompt stays from one command to the next (the
// text around the working folder, without numbers, status marks and groups such as `[1] `,
// `(venv) `, `(main *)`), so a prompt is known again after `cd`, a failed command or a branch
// change; whether a prompt not known yet ends like one (`$ `, `# `, `> `, `➜ `) or like a
// question (`: `, `? `, `[y/N] `, `(yes/no) `, a letter); and how a prompt opens its row, for
// passing over rows of output cheaply. The recorder (lineRecord.ts) decides whose a prompt is.

/** Characters of a prompt's opening compared with a row's. */
const OPENING_MAX = 8;

const GLYPH_START = /^\s*[➜❯λ]\s/u;
/** A row that holds a prompt's last character with a blank or the row's end behind it. */
export const HOLDS_PROMPT = /[$#%>❯λ](?:\s|$)|^\s*[➜❯λ]\s/u;
/**
 * How a question ends, unlike a prompt: ": ", "? ", "... ", a closing bracket ("[y/N] ",
 * "(yes/no) "), a letter or a number (λ is a prompt).
 */
const QUESTION_END = /(?:[:?.!,'"：？\])]|(?!λ)[\p{L}\p{N}])\s*$/u;

/**
 * Whether `prefix`, the text before a command on its screen line, ends like a shell's prompt
 * rather than like a question: a new prompt that does not is never a new shell's.
 */
export function endsLikePrompt(prefix: string, rightPrompt: boolean): boolean {
  if (!/\S/.test(prefix)) return false;
  return GLYPH_START.test(prefix) || (rightPrompt && /\s$/.test(prefix)) || !QUESTION_END.test(prefix);
}

/**
 * What changes in a prompt from one command to the next: groups without a user@host in them
 * (`[1]`, `(venv)`, `(main *)`, `[12:04]`), status marks, numbers; the working folder is left
 * open in its form.
 */
const GROUP = /\s*(?:\([^()@]*\)|\[[^[\]@]*\]|\{[^{}@]*\})/gu;
const MARK = /\s*[✘✗✔✓⚙⚡●✚]/gu;
const NUMBER = /\d+/gu;
const FOLDER = /[~/][^\s$#%>\])»→❯:]*/gu;
/** Where a program's unfinished row ends before a prompt on the same row. */
const ROW_LEFT = /^.*[:?.!,]\s/su;

/** A prompt's text without what changes (with the blank before it), its blanks made one. */
export const plain = (text: string) =>
  text.replace(GROUP, '').replace(MARK, '').replace(NUMBER, '').replace(/\s+/gu, ' ').trim();

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** How a shell's prompt is known again: its plain text, the folder left open. */
export interface PromptForm {
  /** Matches the plain text of a prefix that ends with it. */
  end: RegExp;
  /** Matches the plain text of a row that holds it. */
  within: RegExp;
  /** Matches the plain text of a prefix that ends with it whole, after a blank or alone. */
  whole: RegExp;
}

/** The form of a prompt a shell read a line at; null when nothing of it is left. */
export function promptForm(prompt: string): PromptForm | null {
  const p = plain(prompt);
  const text = (p.replace(ROW_LEFT, '') || p).replace(FOLDER, '\u0001');
  if (text === '') return null;
  // a folder is any text between what stands around it (`~/My Docs`, `log` for `\W`)
  const body = text.split('\u0001').map(escape).join('\\S(?:.*?\\S)?');
  // output may stand before it on the row, also keys the tty echoed right before it
  return {
    end: new RegExp(`${body}$`, 'u'),
    within: new RegExp(`${body}(?:\\s|$)`, 'u'),
    whole: new RegExp(`(?:^|\\s)${body}$`, 'u'),
  };
}

/** Whether `prefix`, the text before a command on its screen line, ends with a prompt of this form. */
export function isPromptOf(form: PromptForm, prefix: string): boolean {
  return form.end.test(plain(prefix));
}

/**
 * Whether two prompts a line was read at are one: either ends with the other's form, the
 * shorter whole (what a program left on the row may stand before one of them). `fa` is the
 * form of `a`, when it is known already.
 */
export function samePrompt(a: string, b: string, fa = promptForm(a)): boolean {
  const fb = promptForm(b);
  return (fa !== null && isPromptOf(fa, b)) || (fb !== null && fb.whole.test(plain(a)));
}

/** A prompt that opens with its working folder opens a row with `~` or `/`. */
export const FOLDER_OPENING = '\u0001';

/** The first characters of a prompt as it opens a row, up to what may change in it. */
export function openingOf(prompt: string): string {
  const p = prompt.replace(ROW_LEFT, '').trimStart();
  if (/^[~/]/u.test(p)) return FOLDER_OPENING;
  return [.../^[^\d\s~/]*/u.exec(p)![0]].slice(0, OPENING_MAX).join('');
}
