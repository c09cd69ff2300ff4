// What a command line tells by itself: whose the next prompt is after the shell ran it (a
// new shell's, the same shell's maybe changed, the same shell's after a file it sourced that
// may ask, or none announced), whether it is finished or the shell reads more rows of it (an
// open quote, a trailing `\`, `|` or `&&`, an open `for`/`while`/`if`/`case`/`{`/`begin`, a
// here-document's body), and whether a row is the shell's own "command not found" for it.
// The recorder (lineRecord.ts) decides from these what it records.

/**
 * Whose the next prompt not known as a shell's is: a new shell's, after its rc file, which may
 * ask ('shell'); the same shell's, changed by a command that runs nothing else ('prompt');
 * the same shell's after a file it ran, which may change the prompt and may ask ('source');
 * none announced (null: a program's).
 */
export type Expect = 'shell' | 'prompt' | 'source' | null;

const SHELL_NAMES = new Set(['sh', 'bash', 'zsh', 'fish', 'dash', 'ksh', 'mksh', 'ash', 'yash', 'csh', 'tcsh']);
/** Built-ins that may change the prompt (or the shell's bracketed paste) and run nothing that asks. */
const PROMPT_SETTERS = new Set([
  'set', 'setopt', 'unsetopt', 'shopt', 'bind', 'bindkey', 'emulate', 'autoload', 'zstyle', 'function', 'end', 'funcsave',
  'deactivate',
]);
/** Built-ins that declare variables: they change the prompt only when they set a prompt variable. */
const DECLARERS = new Set(['export', 'declare', 'typeset', 'local', 'readonly']);
/** Built-ins that run no program and cannot change the prompt: they announce none. */
const NEUTRAL = new Set([
  'cd', 'pushd', 'popd', 'dirs', 'pwd', 'type', 'unset', 'alias', 'unalias', 'hash', 'umask', 'ulimit', 'true', 'false',
  ':', 'echo', 'printf', 'print',
]);
/** Run a file of commands in the shell itself: it may change the prompt, and it may ask. */
const SOURCE = new Set(['source', '.']);
/** Variables that make the prompt. */
const PROMPT_VAR = /^(?:PS1|PROMPT|RPROMPT|RPS1|PROMPT_COMMAND|PROMPT_DIRTRIM)(?:\+)?=/;

/** Options that take a value, per command that starts a shell. */
const VALUED: Record<string, string> = { sudo: 'ugpDChrtUT', doas: 'uC', su: 'sgGw', ssh: 'BbcDEeFIiJLlmOopQRSWw', exec: 'a' };
const LONG_VALUED = /^--(?:user|group|prompt|chdir|chroot|host|role|type|other-user|command-timeout|shell)$/;
/** A shell's options that take a value. */
const SHELL_VALUED = new Set(['--rcfile', '--init-file', '-o', '+o', '-O', '+O', '-C']);
/** Tools that run a command in a container or pod: `exec`/`run` … a shell. */
const CONTAINERS = new Set(['docker', 'podman', 'nerdctl', 'kubectl', 'oc']);

/** The words of one simple command (quotes removed); the line is cut at ; & && || | and line breaks. */
function simpleCommands(line: string): { words: string[]; piped: boolean }[] {
  const out: { words: string[]; piped: boolean }[] = [];
  let words: string[] = [];
  let word: string | null = null;
  let piped = false;
  let quote = '';
  const endWord = () => {
    if (word !== null) words.push(word);
    word = null;
  };
  const endCommand = (pipe: boolean) => {
    endWord();
    out.push({ words, piped });
    words = [];
    piped = pipe;
  };
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quote) {
      if (c === quote) quote = '';
      else if (c === '\\' && quote === '"' && i + 1 < line.length) word += line[++i];
      else word += c;
    } else if (c === "'" || c === '"') {
      quote = c;
      word ??= '';
    } else if (c === '\\' && i + 1 < line.length) {
      word = (word ?? '') + line[++i];
    } else if (/\s/.test(c)) endWord();
    else if (c === ';' || c === '&' || c === '|' || c === '\n') {
      const pipe = c === '|' && line[i + 1] !== '|';
      if (line[i + 1] === c) i++;
      endCommand(pipe);
    } else word = (word ?? '') + c;
  }
  endCommand(false);
  return out.filter((c) => c.words.length > 0);
}

const basename = (w: string) => w.slice(w.lastIndexOf('/') + 1);
const withoutAssignments = (words: string[]) => {
  let i = 0;
  while (i < words.length && /^[A-Za-z_]\w*=/.test(words[i])) i++;
  return words.slice(i);
};

/**
 * Reads the options of `cmd` at the start of `words`: the flags seen, and what follows them
 * (the destination and command for ssh, the command otherwise).
 */
function options(cmd: string, words: string[]): { flags: Set<string>; rest: string[] } {
  const valued = VALUED[cmd] ?? '';
  const flags = new Set<string>();
  let i = 0;
  for (; i < words.length; i++) {
    const w = words[i];
    if (w === '--') {
      i++;
      break;
    }
    if (w === '-' && cmd === 'su') {
      flags.add('l');
      continue;
    }
    if (!w.startsWith('-') || w === '-') break;
    if (w.startsWith('--')) {
      const name = w.split('=')[0];
      flags.add(name);
      if (!w.includes('=') && LONG_VALUED.test(name)) i++;
      continue;
    }
    for (let k = 1; k < w.length; k++) {
      flags.add(w[k]);
      if (valued.includes(w[k])) {
        if (k === w.length - 1) i++;
        break;
      }
    }
  }
  return { flags, rest: words.slice(i) };
}

/** Whether a shell started with these arguments reads commands at a prompt (no script, no -c). */
function interactiveShell(args: string[]): boolean {
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (SHELL_VALUED.has(a)) i++;
    else if (a === '-c' || a === '--command' || (/^-[a-z]+$/.test(a) && a.includes('c'))) return false;
    else if (!a.startsWith('-') && !a.startsWith('+')) return args.includes('-i');
  }
  return true;
}

/** Whether the words of a command start a shell that reads commands at its own prompt. */
function startsShell(words: string[]): boolean {
  let w = withoutAssignments(words);
  while (w.length > 0) {
    const cmd = basename(w[0]);
    const args = w.slice(1);
    if (SHELL_NAMES.has(cmd)) return interactiveShell(args);
    if (cmd === 'exec' || cmd === 'command' || cmd === 'builtin') w = options('exec', args).rest;
    else if (cmd === 'env') w = withoutAssignments(options(cmd, args).rest);
    else if (cmd === 'busybox') w = args;
    else if (cmd === 'login') return true;
    else if (cmd === 'su') {
      const { flags } = options(cmd, args);
      return !flags.has('c') && !flags.has('--command') && !flags.has('--session-command');
    } else if (cmd === 'sudo' || cmd === 'doas') {
      const { flags, rest } = options(cmd, args);
      if (rest.length === 0) return flags.has('i') || flags.has('s') || flags.has('--login') || flags.has('--shell');
      w = rest;
    } else if (cmd === 'ssh') {
      const { flags, rest } = options(cmd, args);
      if (rest.length === 0 || ['N', 'f', 'W', 'O', 'G', 'Q', 'V', 's'].some((f) => flags.has(f))) return false;
      if (rest.length === 1) return true;
      w = rest.slice(1);
    } else if (CONTAINERS.has(cmd)) {
      // `docker exec -it web bash`, `kubectl exec -it pod -- sh`: a shell last, only options behind it
      if (!args.some((a) => a === 'exec' || a === 'run')) return false;
      const dash = args.indexOf('--');
      const tail = dash >= 0 ? args.slice(dash + 1) : args;
      const last = (a: string, i: number) => SHELL_NAMES.has(basename(a)) && tail.slice(i + 1).every((b) => b.startsWith('-'));
      const at = tail.findIndex(last);
      return at >= 0 && (dash >= 0 || at > 0);
    } else return false;
  }
  return false;
}


/** Whether a simple command's words set a prompt variable (`PS1=…`, `export PROMPT=…`). */
function setsPrompt(words: string[]): boolean {
  const w = withoutAssignments(words);
  const assigned = words.slice(0, words.length - w.length);
  if (assigned.some((a) => PROMPT_VAR.test(a))) return true;
  return w.length > 0 && DECLARERS.has(w[0]) && w.slice(1).some((a) => PROMPT_VAR.test(a));
}

/**
 * Whose the next prompt after a finished command line is, whatever it looks like: a new
 * shell's ('shell': the line starts a shell, a login or a hop); the same shell's after `source`
 * or `.` ('source'); the same shell's, maybe changed, when every command of the line is a
 * built-in that may change the prompt and runs nothing ('prompt'); otherwise none (null: a
 * prompt not known as a shell's is a program's). `echo`, `cd`, `export X=…` change no prompt.
 */
export function nextPrompt(line: string): Expect {
  const cmds = simpleCommands(line);
  if (cmds.length === 0) return null;
  const last = cmds[cmds.length - 1];
  if (!last.piped && startsShell(last.words)) return 'shell';
  let kind: Expect = null;
  for (const c of cmds) {
    const w = withoutAssignments(c.words);
    if (w.length > 0 && SOURCE.has(w[0])) kind = 'source';
    else if (setsPrompt(c.words) || (w.length > 0 && PROMPT_SETTERS.has(w[0]))) kind ??= 'prompt';
    else if (w.length > 0 && !NEUTRAL.has(w[0]) && !DECLARERS.has(w[0])) return null;
  }
  return kind;
}

/** Whether the line only ends the shell that reads it (`exit`, `logout`, maybe with a status). */
export function endsShell(line: string): boolean {
  const cmds = simpleCommands(line);
  if (cmds.length !== 1) return false;
  const w = withoutAssignments(cmds[0].words);
  return (w[0] === 'exit' || w[0] === 'logout') && w.length <= 2;
}

/** The first word of a command line, as the shell would look it up (assignments passed over). */
export function firstWord(line: string): string {
  const c = simpleCommands(line)[0];
  return c ? (withoutAssignments(c.words)[0] ?? '') : '';
}

const esc = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * Whether `row`, the first row of output after a command line, is the shell's own answer that
 * it found no command named like the line's first word: bash "x: command not found", zsh
 * "command not found: x", fish "Unknown command: x", dash "1: x: not found", Debian's and
 * Ubuntu's handler "Command 'x' not found".
 */
export function notFound(row: string, line: string): boolean {
  const w = firstWord(line);
  if (w === '' || !row.includes(w)) return false;
  const e = esc(w);
  return new RegExp(
    `(?:^|\\s|:)${e}: (?:command )?not found|command not found: ${e}\\s*$|Unknown command: '?${e}'?\\s*$|Command '${e}' not found`,
    'u',
  ).test(row);
}

/** Words that open a compound command, and the words that may close it. */
const OPENERS: Record<string, string[]> = {
  if: ['fi', 'end'],
  for: ['done', 'end'],
  while: ['done', 'end'],
  until: ['done'],
  select: ['done'],
  case: ['esac'],
  begin: ['end'],
  switch: ['end'],
  function: ['end', '}'],
  '{': ['}'],
};
/** Words after which the next word is again a command's first. */
const LEADS = new Set(['then', 'else', 'elif', 'do', '!', 'time']);
/** Openers followed by a command (the others by a name or a word). */
const FOLLOWED = new Set(['if', 'while', 'until', '{', 'begin']);

/**
 * Whether the shell reads more rows of this command line (its rows joined with line breaks)
 * before it runs it: a quote left open, a `\` or `|`, `&&`, `||` at its end, a compound
 * command (`for`, `while`, `if`, `case`, `{`, `(`, fish's `begin`/`switch`/`function`) not
 * closed, or a here-document whose closing word has not come. Where the line is not read
 * through (an odd form), it counts as finished.
 */
export function unfinished(text: string): boolean {
  const open: string[][] = []; // what may close each compound command still open
  const docs: { word: string; tabs: boolean }[] = [];
  let quote = '';
  let word = '';
  let first = true; // the word being read is a command's first
  let tail = ''; // the last operator of the line, when nothing followed it
  const endWord = () => {
    if (word === '') return;
    const w = word;
    word = '';
    tail = '';
    if (!first) return;
    const top = open[open.length - 1];
    if (top?.includes(w)) {
      open.pop();
      first = false;
    } else if (OPENERS[w]) {
      open.push(OPENERS[w]);
      first = FOLLOWED.has(w);
    } else first = LEADS.has(w);
  };
  const lines = text.split('\n');
  for (let n = 0; n < lines.length; n++) {
    const line = lines[n];
    const doc = quote === '' ? docs[0] : undefined;
    if (doc) {
      if ((doc.tabs ? line.replace(/^\t+/, '') : line) === doc.word) docs.shift();
      continue;
    }
    let joined = false; // the row ends with `\`: the next goes on with the same words
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (quote === "'") {
        if (c === "'") quote = '';
        continue;
      }
      if (quote !== '') {
        if (c === '\\') i++;
        else if (c === quote[quote.length - 1]) quote = '';
        continue;
      }
      if (c === '\\') {
        if (i === line.length - 1) {
          if (n === lines.length - 1) return true;
          joined = true;
          break;
        }
        word += line[++i];
      } else if (c === "'" || c === '"' || c === '`') {
        quote = word.endsWith('$') && c === "'" ? "$'" : c;
        word += c;
      } else if (c === '#' && word === '') {
        break;
      } else if (c === '<' && line.startsWith('<<<', i)) {
        endWord();
        i += 2;
      } else if (c === '<' && line.startsWith('<<', i)) {
        endWord();
        const m = /^<<(-?)\s*(['"]?)([^\s'";&|<>()]+)\2/.exec(line.slice(i));
        if (!m) return false;
        docs.push({ word: m[3], tabs: m[1] === '-' });
        i += m[0].length - 1;
      } else if (/\s/.test(c)) {
        endWord();
      } else if (c === ';' || c === '&' || c === '|') {
        endWord();
        const two = line[i + 1] === c;
        if (two) i++;
        // `|`, `&&` and `||` at the end of a row want the command after them; `&` and `;` not
        tail = c === '|' || (c === '&' && two) ? c : '';
        first = true;
      } else if (c === '(' || c === ')') {
        endWord();
        if (c === '(') open.push([')']);
        else if (open[open.length - 1]?.includes(')')) open.pop();
        // a pattern of `case` ends with `)` of its own
        first = true;
      } else word += c;
    }
    if (joined) continue;
    endWord();
    // a row's end ends a command, like `;`
    if (quote === '') first = true;
  }
  return quote !== '' || open.length > 0 || docs.length > 0 || tail !== '';
}
