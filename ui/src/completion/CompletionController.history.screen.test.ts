import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import type { HistoryEntry } from '../client/types';
import { CompletionController } from './CompletionController';

// Which entered lines are recorded, against the real terminal widget (not opened), fed the
// byte streams bash, zsh and the tty write: the shell's echo behind its prompt, the tty's
// own echo of keys typed while a command runs (on a row of its own), and the shell's echo
// again of those keys once its prompt is back; shells started inside the session, and the
// programs they run. The last table replays byte streams recorded from bash, zsh, fish, dash
// and the programs they ran in a pseudo-terminal (fixtures/record.py): the keys in the order
// they were typed, the output as it came.

type Step = { out: string } | { key: string } | { type: string } | { reset: true };

let open: Terminal[] = [];
afterEach(() => {
  for (const t of open) t.dispose();
  open = [];
});

async function run(steps: Step[], cols = 80) {
  const term = new Terminal({ cols, rows: 8, scrollback: 100, allowProposedApi: true });
  open.push(term);
  const recorded: string[] = [];
  let history: HistoryEntry[] = [];
  const c = new CompletionController({
    term,
    history: () => history,
    enabled: () => true,
    connected: () => true,
    onRecord: (x) => {
      recorded.push(x);
      history = [{ cmd: x, scope: 's', at: Date.now(), count: 1 }, ...history];
    },
    onUi: () => undefined,
    write: () => undefined,
  });
  const out = (text: string) => {
    c.output(text);
    return new Promise<void>((r) => term.write(text, r));
  };
  for (const s of steps) {
    if ('out' in s) await out(s.out);
    else if ('key' in s) c.feed(s.key);
    else if ('reset' in s) c.reset(); // the session ended; the pane connects again
    else {
      // typed one key at a time, each echoed before the next comes
      for (const ch of s.type) {
        c.feed(ch);
        await out(ch);
      }
    }
  }
  // what stays kept, oldest first
  const kept = () => history.map((h) => h.cmd).reverse();
  return { c, recorded, kept };
}

const out = (text: string): Step => ({ out: text });
const key = (text: string): Step => ({ key: text });
const type = (text: string): Step => ({ type: text });

// bash: the prompt, the line typed and echoed, Enter and the shell's line feed
const BASH = (p: string) => out('\x1b[?2004h' + p);
const PS1 = 'alice@vm:~$ ';
const ENTER: Step[] = [key('\r'), out('\r\n\x1b[?2004l\r')];
const bashRun = (cmd: string, p = PS1, output = ''): Step[] => [BASH(p), type(cmd), ...ENTER, out(output)];
// a command at a new session's first prompt counts once that prompt is back after it
const bashDone = (cmd: string, p = PS1, output = ''): Step[] => [...bashRun(cmd, p, output), BASH(p)];

// zsh 5.9 with RPROMPT='[12:04]' at 60 columns, as it writes them
const ZSH_PROMPT =
  '\x1b[1m\x1b[7m#\x1b[27m\x1b[1m\x1b[0m' + ' '.repeat(59) + '\r \r' +
  '\r\x1b[0m\x1b[27m\x1b[24m\x1b[Jroot@vm ~ # \x1b[K\x1b[40C[12:04]\x1b[47D\x1b[?1h\x1b=\x1b[?2004h';
const ZSH_ENTER = '\x1b[?1l\x1b>\x1b[?2004l\r\r\n';

const wide = (n: number) => 'echo ' + 'x'.repeat(n) + '中文 end';
const WIDE127 = wide(107);

/** A recording: the terminal's width, and the keys and output in the order they came. */
const fixture = (name: string): { cols: number; events: Step[] } =>
  JSON.parse(readFileSync(join(__dirname, 'fixtures', `${name}.json`), 'utf8'));

describe('a line the shell echoed behind its prompt is recorded', () => {
  it.each<[string, Step[], string[], number?]>([
    ['bash default prompt', bashDone('ls -la', PS1, 'total 0\r\n'), ['ls -la']],
    ['coloured prompt with a title', bashDone('uptime', '\x1b]0;alice@vm: ~\x07\x1b[01;32malice@vm\x1b[00m:\x1b[01;34m~\x1b[00m$ '), ['uptime']],
    ['[u@h dir]$ ', bashDone('df -h', '[alice@vm log]$ '), ['df -h']],
    ['two-line prompt', bashDone('id', '\x1b[34m┌──(\x1b[1;31malice㉿vm\x1b[0;34m)-[\x1b[0;1m~\x1b[0;34m]\r\n\x1b[34m└─\x1b[1;31m$\x1b[0m '), ['id']],
    ['two-line prompt with a bare $', bashDone('free -m', 'alice@vm ~/src\r\n$ '), ['free -m']],
    ['a prompt without a blank', bashDone('ls', 'λ'), ['ls']],
    [
      'zsh with a right prompt, typed',
      [out(ZSH_PROMPT), key('ls -la'), out('l\bls -la'), key('\r'), out(ZSH_ENTER + 'total 0\r\n'), out(ZSH_PROMPT)],
      ['ls -la'],
      60,
    ],
    [
      'zsh with a right prompt, completed with Tab',
      [out(ZSH_PROMPT), key('cat big.l'), out('c\bcat big.l'), key('\t'), out('og\x1b[1m \x1b[0m'), key('\r'), out('\b\x1b[0m \b'), out(ZSH_ENTER), out(ZSH_PROMPT)],
      ['cat big.log'],
      60,
    ],
    [
      'typed ahead of the echo of the line before',
      [BASH(PS1), key('cd /tmp'), key('\r'), key('ls -d /tmp'), key('\r'),
        out('cd /tmp\r\n\x1b[?2004l\r'), BASH('alice@vm:/tmp$ '), out('ls -d /tmp\r\n\x1b[?2004l\r'), out('/tmp\r\n'), BASH('alice@vm:/tmp$ ')],
      ['cd /tmp', 'ls -d /tmp'],
    ],
    [
      'typed while a command sleeps: the tty echoes it, then the shell at its prompt',
      [...bashRun('sleep 2'), key('echo typed-ahead'), out('echo typed-ahead'), key('\r'), out('\r\n'),
        BASH(PS1), out('echo typed-ahead\r\n\x1b[?2004l\r'), out('typed-ahead\r\n'), BASH(PS1)],
      ['sleep 2', 'echo typed-ahead'],
    ],
    [
      'typed while output arrives',
      [...bashRun('ping -c 3 ::1'),
        out('PING ::1(::1) 56 data bytes\r\n64 bytes from ::1: icmp_seq=1 ttl=64 time=0.031 ms\r\n'),
        key('ls'), out('ls'), out('64 bytes from ::1: icmp_seq=2 ttl=64 time=0.044 ms\r\n'), key('\r'), out('\r\n'),
        out('64 bytes from ::1: icmp_seq=3 ttl=64 time=0.040 ms\r\n\r\n--- ::1 ping statistics ---\r\n'),
        BASH(PS1), out('ls\r\n\x1b[?2004l\r'), out('notes.txt\r\n'), BASH(PS1)],
      ['ping -c 3 ::1', 'ls'],
    ],
    [
      'completed with Tab while a command sleeps: read from the shell\'s echo, not the tty\'s',
      [...bashRun('sleep 2'), key('git st'), out('git st'), key('\t'), out('\t'), key('\r'), out('\r\n'),
        BASH(PS1), out('git status \r\n\x1b[?2004l\r'), out('On branch main\r\n'), BASH(PS1)],
      ['sleep 2', 'git status'],
    ],
    [
      'zsh with a right prompt, typed while a command sleeps',
      [out(ZSH_PROMPT), key('sleep 2'), out('s\bsleep 2'), key('\r'), out(ZSH_ENTER),
        key('echo typed-ahead'), out('echo typed-ahead'), key('\r'), out('\r\n'),
        out(ZSH_PROMPT + 'e\becho typed-ahead' + ZSH_ENTER + 'typed-ahead\r\n' + ZSH_PROMPT)],
      ['sleep 2', 'echo typed-ahead'],
      60,
    ],
    [
      'the same line typed ahead twice',
      [BASH(PS1), key('ls'), key('\r'), key('ls'), key('\r'), out('ls\r\n\x1b[?2004l\r'), out('notes.txt\r\n'),
        BASH(PS1), out('ls\r\n\x1b[?2004l\r'), out('notes.txt\r\n'), BASH(PS1)],
      ['ls', 'ls'],
    ],
    ['a wrapped command', bashDone('grep -rn "needle" /var/log/nginx /var/log/syslog', PS1, 'x\r\n'), ['grep -rn "needle" /var/log/nginx /var/log/syslog'], 30],
    ['a wide character on the wrap at 127 columns', [BASH('alice@vm:~$ '), key(WIDE127), out(WIDE127), ...ENTER, BASH('alice@vm:~$ ')], [WIDE127], 127],
    ['a wide character on the wrap at 20 columns', bashDone('echo 一二三四五六七八', '$ '), ['echo 一二三四五六七八'], 20],
    ['a command holding "code:"', bashDone('echo "Verification code: was sent"'), ['echo "Verification code: was sent"']],
    ['a command holding "pin:"', bashDone('echo "pin: 12 is not a secret"'), ['echo "pin: 12 is not a secret"']],
  ])('%s', async (_name, steps, want, cols) => {
    const { recorded } = await run(steps, cols);
    expect(recorded).toEqual(want);
  });
});

describe('a line the terminal never showed behind a prompt is not recorded', () => {
  it.each([
    ["Enter passphrase for key '/home/a/.ssh/id_ed25519': ", 'ssh-add'],
    ['[sudo] password for a: ', 'sudo -k true'],
    ['Verification code: ', 'ssh -p 2222 alice@bastion'],
  ])('a secret typed at %j', async (prompt, cmd) => {
    const { c, recorded } = await run([...bashRun(cmd), out(prompt), key('hunter2'), key('\r'), out('\r\n'), ...bashDone('ls')]);
    expect(recorded).toEqual([cmd, 'ls']);
    c.feed('hun');
    expect(c.debug().ghost).toBeNull();
  });

  it('a secret typed for read -s without a prompt', async () => {
    // read -s prints nothing, not even the line break: the prompt comes on the same row
    const { c, recorded } = await run([...bashRun('read -rs x'), key('hunter2'), key('\r'), ...bashDone('ls')]);
    expect(recorded).toEqual(['read -rs x', 'ls']);
    c.feed('hun');
    expect(c.debug().ghost).toBeNull();
  });

  // the tty echoes keys typed while a command runs; the program then reads them itself
  const typedAhead = (cmd: string, prompt: string): Step[] => [
    ...bashRun(cmd), key('hunter2'), out('hunter2'), key('\r'), out('\r\n'), out(prompt), out('\r\n'),
  ];

  it.each<[string, Step[], string]>([
    ['sudo', typedAhead('sleep 2; sudo true', '[sudo] password for alice: '), 'sleep 2; sudo true'],
    ['read -rs', typedAhead('sleep 2; read -rs x', ''), 'sleep 2; read -rs x'],
    ['getpass', typedAhead('sleep 2; python3 -c "import getpass; getpass.getpass()"', 'Password: '), 'sleep 2; python3 -c "import getpass; getpass.getpass()"'],
    ['ssh', typedAhead('ssh alice@db', "alice@db's password: "), 'ssh alice@db'],
  ])('a password typed ahead of %s', async (_name, steps, cmd) => {
    const { c, recorded } = await run([
      ...steps,
      BASH(PS1),
      key('\x03'), out('^C\r\n'), // the answer to a known prompt leaves the mirror's secret flag set
      ...bashRun('echo hunter2', PS1, 'hunter2\r\n'),
      BASH(PS1),
    ]);
    expect(recorded).toEqual([cmd, 'echo hunter2']);
    c.feed('hun');
    expect(c.debug().ghost).toBeNull();
  });

  it('a password typed ahead and printed back by its command behind a text of its own', async () => {
    const cmd = 'sleep 2; read -rs x; echo "got: $x"';
    const { recorded } = await run([
      ...bashRun(cmd), key('hunter2'), out('hunter2'), key('\r'), out('\r\n'), out('got: hunter2\r\n'), ...bashDone('ls'),
    ]);
    expect(recorded).toEqual([cmd, 'ls']);
  });

  it('any line of a paste of several lines', async () => {
    const { recorded } = await run([
      BASH(PS1), key('ls\rpwd\r'), out('ls\r\n\x1b[?2004l\r'), out('notes.txt\r\n'), BASH(PS1), out('pwd\r\n\x1b[?2004l\r/home/alice\r\n'), BASH(PS1),
    ]);
    expect(recorded).toEqual([]);
  });
});

describe('the shell is learned per session', () => {
  it("a session connected again records at its shell's prompt, changed meanwhile", async () => {
    const { recorded } = await run([
      ...bashRun('ls'), BASH(PS1), out('\r\nConnection closed.\r\n'), { reset: true },
      ...bashRun('id', 'root@vm:~# '), BASH('root@vm:~# '),
    ]);
    expect(recorded).toEqual(['ls', 'id']);
  });
});

describe('password prompts', () => {
  it('a prompt that comes after the keys were typed still makes them secret', async () => {
    const { c, recorded } = await run([...bashDone('ls'), ...bashRun('ssh alice@db'), key('hun'), out("alice@db's password: ")]);
    expect(c.debug().secret).toBe(true);
    // ssh is kept once its first row of output has ended
    expect(recorded).toEqual(['ls']);
  });
});

describe('shells started inside the session', () => {
  // a container's shell switches bracketed paste like bash; kubectl's `sh` does not
  const CONTAINER = 'root@3f2a9c1d:/# ';
  it.each<[string, Step[], string[]]>([
    [
      'docker exec -it … bash, and the first prompt again after exit',
      [...bashRun('docker exec -it web bash'), ...bashRun('ls /srv', CONTAINER, 'app\r\n'), ...bashRun('exit', CONTAINER), ...bashRun('echo back'), BASH(PS1)],
      ['docker exec -it web bash', 'ls /srv', 'exit', 'echo back'],
    ],
    [
      'kubectl exec -it … -- sh, a shell without bracketed paste',
      [...bashRun('kubectl exec -it api-0 -- sh'), out('/ # '), type('ls /srv'), key('\r'), out('\r\napp\r\n/ # '),
        type('exit'), key('\r'), out('\r\n'), ...bashRun('echo back'), BASH(PS1)],
      ['kubectl exec -it api-0 -- sh', 'ls /srv', 'exit', 'echo back'],
    ],
    [
      'su - bob, whose prompt is another, inside sudo -i',
      [...bashRun('sudo -i'), ...bashRun('su - bob', 'root@vm:~# '), ...bashRun('id', 'bob@vm:~$ '), ...bashRun('exit', 'bob@vm:~$ '),
        ...bashRun('exit', 'root@vm:~# '), ...bashRun('echo back'), BASH(PS1)],
      ['sudo -i', 'su - bob', 'id', 'exit', 'exit', 'echo back'],
    ],
    [
      'keys typed ahead while sudo -i starts, echoed by the tty right before root\'s first prompt',
      [...bashRun('sudo -i'), key('who'), out('who'), out('\x1b[?2004hroot@vm:~# who'), type('ami'), ...ENTER, out('root\r\n'),
        ...bashRun('echo in-root', 'root@vm:~# '), ...bashRun('exit', 'root@vm:~# '), ...bashRun('echo back'), BASH(PS1)],
      ['sudo -i', 'whoami', 'echo in-root', 'exit', 'echo back'],
    ],
    [
      // the first line at the new shell ends it: the shell below is back
      'sudo -i, then exit at once',
      [...bashRun('ls'), ...bashRun('sudo -i'), ...bashRun('exit', 'root@vm:~# ', 'logout\r\n'), ...bashDone('echo back', PS1, 'back\r\n')],
      ['ls', 'sudo -i', 'exit', 'echo back'],
    ],
    [
      'ssh db1, then logout at once, the prompt drawn again',
      [...bashRun('ls'), ...bashRun('ssh db1'), ...bashRun('logout', 'bob@db1:~$ ', 'Connection to db1 closed.\r\n'), BASH(PS1)],
      ['ls', 'ssh db1', 'logout'],
    ],
    [
      // it cannot be told from a question an rc file asks again until its answer is right
      'a new shell whose prompt ends like a question: not taken, also when it comes back',
      [...bashRun('id'), ...bashRun('exec bash'), ...bashRun('ls', 'vm app ', 'x\r\n'), ...bashRun('pwd', 'vm app ', '/srv/app\r\n'), BASH('vm app ')],
      ['id', 'exec bash'],
    ],
  ])('%s', async (_name, steps, want) => {
    const { recorded } = await run(steps);
    expect(recorded).toEqual(want);
  });

  it('keys typed ahead behind a login message without a line end, shown at the first prompt (as before)', async () => {
    const { recorded } = await run([
      out('Last login: Wed Dec 16 09:12:44 2026 from 10.0.0.1'), key('ls'), out('ls'), key('\r'), out('\r\n'),
      BASH(PS1), out('ls\r\n\x1b[?2004l\rnotes.txt\r\n'), BASH(PS1),
    ]);
    expect(recorded).toEqual(['ls']);
  });

  // a script run in the shell itself may change its prompt; it asks on rows no line editor
  // read, and a shell that switches bracketed paste shows no new prompt there
  it.each(['source ./setup.sh', '. ./deploy.sh'])('%s: a password typed ahead behind its "step 1 > "', async (cmd) => {
    const { recorded } = await run([
      ...bashRun(cmd), out('step 1 > '), key('pw-ahead-77'), out('pw-ahead-77'), key('\r'), out('\r\n'), ...bashRun('ls'), BASH(PS1),
    ]);
    expect(recorded).toEqual([cmd, 'ls']);
  });

  // a program reads behind its own prompt, also when a hop started it
  it.each<[string, string, string]>([
    ['ssh db1 psql', 'alice=> ', "SELECT 'sk-live-7373';"],
    ['sudo -iu alice psql', 'alice=> ', "ALTER ROLE app PASSWORD 'pg-9191';"],
  ])('%s: lines typed at its prompt are not recorded', async (cmd, prompt, line) => {
    const { c, recorded } = await run([...bashRun(cmd), ...bashRun(line, prompt), ...bashRun('ls'), BASH(PS1)]);
    expect(recorded).toEqual([cmd, 'ls']);
    c.feed(line.slice(0, 3));
    expect(c.debug().ghost).toBeNull();
  });
});

const LONG = 'echo ' + 'long-'.repeat(10) + 'end';
const PSQL_LIKE = `bash -c 'while read -re -p "alice=> " l && [ "$l" != "\\q" ]; do :; done'`;

// fixture, what is recorded (in order), and a secret that must be neither recorded nor offered
describe('recorded from real shells and programs', () => {
  it.each<[string, string[], string?]>([
    // typed at a hidden prompt no detector knows, then printed back by the program
    ['vault-token', [`python3 -c "import getpass; t = getpass.getpass('Token (will be hidden): '); print('Key    Value'); print('token  ' + t)"`, 'ls'], 'hvs.CAESIJ9x'],
    ['read-rsp', [`read -rsp 'API key: ' k; echo; echo "using key $k"`, 'ls'], 'sk-live-4242'],
    // typed ahead behind a program's unfinished row
    ['working-then-read', ["printf 'Working... '; sleep 3; read -rs v", 'ls'], 'pw-ahead-77'],
    ['installing-then-sudo', ["sudo -k; printf 'Installing... '; sleep 3; sudo true", 'ls'], 'geheim99'],
    // answers to a program's questions
    ['aws-configure', ['aws configure', 'ls'], 'wJalrXUtnSECRETKEY'],
    ['continue-question', ["read -p 'Do you want to continue? [Y/n] ' a", 'ls']],
    // typed ahead, thrown away by Ctrl+C, later shown in a README (recalled with the arrow) behind "$ "
    ['make-ctrl-c', ['cat README', 'make'], 'make install'],
    // completed with Tab: without the prompt, to the right edge, beside a right prompt
    ['tab-git-prompt', ['cat big.log']],
    ['tab-omz', ['git status']],
    ['tab-lambda', ['cat big.log']],
    ['tab-edge', ['cat notes-' + 'n'.repeat(36) + '.txt']],
    // kinds recorded rightly before as well, here with the real programs' bytes: a hidden
    // answer never printed back, a prompt the detector knows, zsh with a right prompt
    ['sudo-other-language', ["sudo -k; sudo -p 'Passwort für alice: ' true", 'ls'], 'geheim99'],
    ['getpass', ['python3 -c "import getpass; getpass.getpass()"', 'ls'], 'hunter22'],
    ['zsh-right-tab', ['cat big.log']],
    ['zsh-right-typed', ['ls -a']],
    ['zsh-right-ahead', ['sleep 2', 'echo typed-ahead']],
    // edited after it wrapped: bash goes down its rows with line feeds
    ['edit-after-wrap-typed', ['sudo ' + LONG]],
    ['edit-after-wrap-recalled', [LONG, 'sudo ' + LONG]],
    // a wide character on the wrap, as bash and zsh write it
    ['wide-bash-90', [wide(70)]],
    ['wide-bash-127', [wide(107)]],
    ['wide-zsh-90', [wide(70)]],
    ['wide-zsh-127', [wide(107)]],
    // typed ahead behind a program's row that ends in a prompt character, read by the program
    ['ahead-step-bash', ["printf 'step 1 > '; sleep 3; read -rs v", 'ls'], 'pw-ahead-77'],
    ['ahead-hashes-bash', ["printf '#### 100.0%%'; sleep 3; read -rs v", 'ls'], 'pw-ahead-77'],
    ['ahead-step-zsh', ["printf 'step 1 > '; sleep 3; read -rs v", 'ls'], 'pw-ahead-77'],
    ['ahead-download-zsh', ["printf 'Downloading 100%% '; sleep 3; read -rs v", 'ls'], 'pw-ahead-77'],
    // answers at a program's question ending in "> " or "# ", here-document lines, a hidden
    // answer printed back behind " > "
    ['question-gt-bash', ["read -p 'Enter API token> ' t", 'ls'], 'tok-gt-1717'],
    ['question-hash-bash', ["read -p 'PIN# ' p", 'ls']],
    ['question-gt-zsh', ["read 'v?Token> '", 'ls'], 'tok-gt-1818'],
    ['heredoc-bash', ['cat > pgpass <<EOF', 'ls'], 'db:5432:*:alice:Hunter2pg'],
    ['heredoc-zsh', ['cat > pgpass <<EOF', 'ls'], 'db:5432:*:alice:Hunter2pg'],
    ['printed-back-line-bash', ["read -rs -p 'Token: ' v; printf ' $ %s\\n' \"$v\"", 'ls'], 'tok-4242-back'],
    // text a program left at the right edge of its row is no right prompt
    ['right-edge-ahead-bash', ["printf '%*s\\rWorking... ' $COLUMNS '[ wait ]'; sleep 3; read -rs v", 'ls'], 'pw-edge-55'],
    ['right-edge-question-bash', ["printf '%*s\\r' $COLUMNS '[step 2/3]'; read -p 'Token: ' v", 'ls'], 'tok-edge-66'],
    // zsh's vi mode shows the mode on the right, changed by Esc before Enter
    ['vi-esc-zsh', ['echo hello']],
    ['vi-esc-tab-zsh', ['cat big.log']],
    // entered while a command still prints, before the tty's echo came; the shell shows it
    // again at its next prompt
    ['during-output-bash-90', ['for i in {1..40}; do echo out-$i; sleep 0.1; done', 'echo typed-during-output']],
    ['during-output-zsh-127', ['for i in {1..40}; do echo out-$i; sleep 0.1; done', 'echo typed-during-output']],
    // prompts that end in a blank after another character; the working folder changes
    ['agnoster-zsh', ['ls', 'cd /tmp', 'echo in-tmp']],
    ['arrow-bash', ['ls', 'cd /tmp', 'echo in-tmp']],
    ['guillemet-zsh', ['ls', 'cd /tmp', 'echo in-tmp']],
    // what changes in the shell's prompt: the last exit code, a virtual environment's mark
    ['exit-code-zsh', ['ls', 'false', 'echo after-false']],
    ['venv-bash', ['ls', 'deactivate', 'echo no-venv']],
    // found with Ctrl+R by a text that is not its start
    ['ctrl-r-bash', ['echo needle-one', 'ls', 'echo needle-one']],
    // a shell that does not switch bracketed paste: known by its prompt
    ['no-bracketed-paste-bash', ['ls', "printf 'step 1 > '; sleep 3; read -rs v", 'ls', 'cd /tmp', 'echo in-tmp'], 'pw-ahead-77'],
    // lines typed into a program's own line editor, which switches bracketed paste as well
    ['sqlite-repl-bash', ['sqlite3', 'ls'], "select 'tok-sql-5151';"],
    ['sqlite-repl-zsh', ['sqlite3', 'ls'], "select 'tok-sql-5151';"],
    ['read-e-prompt-bash', [`bash -c 'while read -e -p "mysql> " l && [ "$l" != quit ]; do :; done'`, 'ls'], 'AUTH pw-redis-3131'],
    // or does not
    ['python-repl-bash', ['python3 -q', 'ls'], "tok = 'tok-repl-9191'"],
    ['python-repl-no-bp-bash', ['python3 -q', 'ls'], "tok = 'tok-repl-9191'"],
    ['readline-prompt-bash', [`python3 -c "import readline; exec(\\"while input('mysql> ') != 'quit': pass\\")"`, 'ls'], 'AUTH pw-redis-3131'],
    // shells started inside the session, with their own prompts; the first counts again after exit
    ['nested-sudo-bash', ['ls', 'sudo -i', 'whoami', 'echo in-root', 'exit', 'echo back']],
    ['nested-sudo-no-bp-bash', ['ls', 'sudo -i', 'whoami', 'echo in-root', 'exit', 'echo back']],
    ['sudo-s-fish-bash', ['ls', 'sudo -s', 'echo in-fish', 'cd /tmp', 'echo in-tmp', 'exit', 'echo back']],
    ['ssh-hop-zsh', ['ls', 'ssh bob@db1', 'echo on-db1', 'cd /tmp', 'echo in-tmp', 'exit', 'echo back']],
    ['zsh-from-bash', ['ls', 'zsh', 'echo in-zsh', 'cd /tmp', 'echo in-tmp', 'exit', 'echo back']],
    ['exec-zsh-bash', ['ls', 'exec zsh', 'echo in-zsh', 'cd /tmp', 'echo in-tmp']],
    ['exec-dash-bash', ['ls', 'exec dash', 'echo in-dash', 'cd /tmp', 'echo in-tmp']],
    ['sudo-then-repl-bash', ['ls', 'sudo -i', 'python3 -q', 'ls', 'exit', 'echo back'], "tok = 'tok-root-7171'"],
    ['sudo-typed-ahead-bash', ['ls', 'sudo -i', 'whoami', 'exit', 'echo back']],
    // the running shell's prompt changed, or its bracketed paste
    ['ps1-change-bash', ['ls', "PS1='\\w λ '", 'ls', 'cd /tmp', 'echo after']],
    ['prompt-change-zsh', ['ls', "PROMPT='➜  %c '", 'echo after', 'cd /tmp', 'echo in-tmp']],
    ['source-rc-bash', ['ls', `echo 'PS1="\\w » "' >> ~/.bashrc`, 'source ~/.bashrc', 'ls', 'echo after']],
    ['status-mark-zsh', ['ls', 'false', 'echo after']],
    // the git branch and state coming and going, a key echoed right before the prompt (as before)
    ['git-prompt-bash', ['mkdir repo && cd repo && git init -q -b main', 'git checkout -q -b feature', 'sleep 1; touch x && git add x', 'false', 'cd', 'echo end']],
    ['folder-blank-bash', ["mkdir 'My Docs'", "cd 'My Docs'", 'ls', 'echo in-docs']],
    ['bind-no-bp-bash', ['ls', "bind 'set enable-bracketed-paste off'", 'echo after', 'cd /tmp', 'echo in-tmp']],
    // questions whose prompt holds the user's name, a password typed ahead behind a program's text
    ['read-e-token-bash', ["read -e -p 'API token for alice: ' t", 'ls'], 'tok-api-4545'],
    ['read-key-no-bp-bash', ["read -p 'Deploy key for alice: ' k", 'ls'], 'key-deploy-4646'],
    ['read-key-dash', ["read -p 'Deploy key for alice: ' k", 'ls'], 'key-deploy-4646'],
    ['read-token-fish', ["read -P 'API token for alice: ' t", 'ls'], 'tok-api-4545'],
    ['initializing-ahead-no-bp-bash', ["printf 'Initializing... '; sleep 3; read -rs v", 'ls'], 'pw-init-88'],
    ['initializing-ahead-dash', ["printf 'Initializing... '; sleep 3; stty -echo; read -r v; stty echo", 'ls'], 'pw-init-88'],
    // a question the rc file asks before the first prompt
    ['rc-question-bash', ['ls', 'echo after'], 'hvs.rc-5151'],
    ['rc-question-zsh', ['ls', 'echo after'], 'hvs.rc-5151'],
    ['rc-question-fish', ['ls', 'echo after'], 'hvs.rc-5151'],
    // a program that switches bracketed paste itself
    ['program-2004h-bash', ["printf '\\e[?2004halice, your token> '; read -r t; printf '\\e[?2004l'", 'ls'], 'tok-2004-6161'],
    ['program-2004h-no-bp-bash', ["printf '\\e[?2004halice, your token> '; read -r t; printf '\\e[?2004l'", 'ls'], 'tok-2004-6161'],
    ['program-2004h-ahead-bash', ["printf '\\e[?2004hConnecting as alice... '; sleep 3; read -rs p; printf '\\e[?2004l'", 'ls'], 'pw-2004-6262'],
    // a line editor whose prompt starts like the user's: psql, and a read -e loop like it
    ['psql-bash', ['psql', 'ls'], "SELECT 'sk-live-7373' AS key;"],
    ['psql-like-bash', [PSQL_LIKE, 'ls'], "SELECT 'sk-live-7373' AS key;"],
    ['psql-like-zsh', [PSQL_LIKE, 'ls'], "SELECT 'sk-live-7373' AS key;"],
    ['psql-like-no-bp-bash', [PSQL_LIKE, 'ls'], "SELECT 'sk-live-7373' AS key;"],
    // typed while a command ran, completed with Tab at the prompt
    ['ahead-tab-bash', ['sleep 1', 'cat big.log']],
    ['ahead-tab-zsh', ['sleep 1', 'cat big.log']],
    // typed while output prints in a shell without bracketed paste, its echo behind rows on their way
    ['during-output-no-bp-bash', ['for i in {1..40}; do echo "notes line $i"; sleep 0.1; done', 'ls', 'echo after']],
    // completed below a list of candidates
    ['double-tab-bash', ['ls -d /usr/share/doc/', 'echo after']],
  ])('%s', async (name, want, secret) => {
    const f = fixture(name);
    const { c, recorded } = await run(f.events, f.cols);
    expect(recorded).toEqual(want);
    if (secret) {
      // its first letters typed at the prompt are not completed to it
      const start = secret.slice(0, 3);
      c.feed(start);
      expect(start + (c.debug().ghost ?? '')).not.toBe(secret);
    }
  });
});

// Questions, continuation rows, nested shells and lines a shell did not find, recorded from the
// real shells: what stays kept, and the answers and rest rows that are neither kept nor offered.
describe('no answer and no continuation row is kept, every command is', () => {
  const CONT = ["export API_TOKEN='", 'DB_PASS="', "echo 'open", 'echo one \\'];
  const CONT_SECRETS = ["tok-cont-2121'", 'pw-cont-2222"', "close'", 'two', 'echo body-2323'];
  const SRC = ['tok-src-1111'];
  const HOPS = ['ssh web1', ...[2, 3, 4, 5, 6, 7, 8].flatMap((n) => [`ssh web${n}`, 'exit']), 'exit', 'echo back'];
  const ROOT = ['sudo -i', ...Array.from({ length: 8 }, () => ['bash', 'exit']).flat(), 'exit', 'echo back'];
  it.each<[string, string[], string[]]>([
    // a sourced script asks once
    ['source-ask-bash', ['. ./ask.sh', 'echo done'], SRC],
    ['source-ask-no-bp-bash', ['. ./ask.sh', 'echo done'], SRC],
    ['source-ask-dash', ['. ./ask.sh', 'echo done'], SRC],
    ['source-ask-fish', ['source ./ask.fish', 'echo done'], SRC],
    ['source-ask-zsh', ['. ./ask.zsh', 'echo done'], SRC],
    // the rest of a command: after an open quote, a trailing backslash, a loop's first row
    ['continued-bash', [...CONT, 'for i in 1; do', 'echo after'], CONT_SECRETS],
    ['continued-no-bp-bash', [...CONT, 'for i in 1; do', 'echo after'], CONT_SECRETS],
    ['continued-zsh', [...CONT, 'for i in 1; do', 'echo after'], CONT_SECRETS],
    ['continued-dash', [...CONT, 'echo after'], CONT_SECRETS],
    ['continued-fish', ["set -x API_TOKEN '", 'set DB_PASS "', "echo 'open", 'echo one \\', 'for i in 1', 'echo after'], CONT_SECRETS],
    // asked again until the answer is right: in a sourced script, in root's rc after sudo -i
    ['source-ask-again-bash', ['. ./ask.sh', 'echo done'], ['tok-wrong-3131', 'tok-right-3333']],
    ['sudo-rc-asks-again-bash', ['ls', 'sudo -i', 'whoami', 'exit', 'echo back'], ['tok-wrong-3131', 'tok-right-3333']],
    ['source-ask-again-zsh', ['. ./ask.zsh', 'echo done'], ['tok-wrong-3131', 'tok-right-3333']],
    ['source-ask-again-fish', ['source ./ask.fish', 'echo done'], ['tok-wrong-3131', 'tok-right-3333']],
    ['source-ask-again-dash', ['. ./ask.sh', 'echo done'], ['tok-wrong-3131', 'tok-right-3333']],
    // the login rc asks, and db1's
    ['rc-yn-bash', ['ls', 'echo after'], []],
    ['rc-yesno-bash', ['ls', 'echo after'], ['yes']],
    ['rc-yn-zsh', ['ls', 'echo after'], []],
    ['rc-yn-fish', ['ls', 'echo after'], []],
    ['rc-yn-dash', ['ls', 'echo after'], []],
    ['ssh-rc-asks-bash', ['ls', 'ssh db1', 'echo on-db1', 'exit', 'echo back'], []],
    // asked twice with a line editor; one key
    ['rc-vault-twice-bash', ['ls', 'echo after'], ['hvs.once-5555', 'hvs.twice-5656']],
    ['rc-read-key-zsh', ['ls', 'echo after'], []],
    // a question ending like a prompt, asked by a plain read or by a program that switches
    // bracketed paste itself: it looks like a shell whose first command opens its own line
    // editor (sqlite3, psql) until its prompt comes back, so nothing of the session is kept
    ['rc-token-gt-bash', [], ['tok-rc-5353']],
    ['rc-2004h-bash', [], ['tok-rc-5454']],
    // hops and shells started and ended again and again
    ['ssh-hops-bash', ['ls', ...HOPS], []],
    ['ssh-hops-zsh', ['ls', ...HOPS], []],
    ['exec-hops-bash', ['ls', 'ssh web1', ...Array.from({ length: 8 }, () => 'exec bash'), 'exit', 'echo back'], []],
    ['root-bash-again-bash', ['ls', ...ROOT], []],
    // a password run by root's shell typed on after sudo -i; a word the shell did not find
    ['sudo-password-ahead-bash', ['ls', 'sudo -i', 'whoami', 'exit', 'echo back'], ['hunter-cnf-7777']],
    ['not-found-zsh', ['ls', 'echo after'], ['hunter-cnf-7777']],
    ['not-found-fish', ['ls', 'echo after'], ['hunter-cnf-7777']],
    ['not-found-dash', ['ls', 'echo after'], ['hunter-cnf-7777']],
  ])('%s', async (name, want, secrets) => {
    const f = fixture(name);
    const { c, kept } = await run(f.events, f.cols);
    expect(kept()).toEqual(want);
    for (const secret of secrets) {
      expect(kept()).not.toContain(secret);
      if (secret.length <= 3) continue;
      // its first letters typed at the prompt are not completed to it
      const start = secret.slice(0, 3);
      c.feed(start);
      expect(start + (c.debug().ghost ?? '')).not.toBe(secret);
      c.feed('\x7f'.repeat(3));
    }
  });
});
