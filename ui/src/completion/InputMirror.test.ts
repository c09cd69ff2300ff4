import { describe, expect, it } from 'vitest';
import { InputMirror } from './InputMirror';
import { appendTail, endsWithPasswordPrompt, TAIL_MAX } from './passwordPrompt';

const E = '\x1b';

function mirror() {
  const m = new InputMirror();
  const submitted: Array<[string, boolean]> = [];
  m.onSubmit = (t, tainted) => submitted.push([t, tainted]);
  return { m, submitted };
}

describe('InputMirror.feed', () => {
  // chunks fed one after another → line, cursor, tainted
  const cases: Array<[string, string[], string, number, boolean]> = [
    ['plain text', ['ls -la'], 'ls -la', 6, false],
    ['backspace and DEL', ['lsx\x7f', '\x08 -l'], 'l -l', 4, false],
    ['backspace at 0', ['\x7f'], '', 0, false],
    ['Ctrl-A then insert', ['ls', '\x01', 'x'], 'xls', 1, false],
    ['Ctrl-E', ['ab\x01\x05c'], 'abc', 3, false],
    ['Ctrl-U keeps the text right of the cursor and the taint', ['ab\tcd', `${E}[D${E}[D`, '\x15'], 'cd', 0, true],
    ['Ctrl-U emptying the line clears the taint', ['ab\t', '\x15'], '', 0, false],
    ['Ctrl-K', ['abcd', `${E}[D${E}[D`, '\x0b'], 'ab', 2, false],
    ['Ctrl-W on a path with trailing space', ['cd /var/log ', '\x17'], 'cd ', 3, false],
    ['Ctrl-C resets', ['abc\t\x03'], '', 0, false],
    ['Ctrl-L changes nothing', ['ab\x0c'], 'ab', 2, false],
    ['Tab taints', ['git sta\t'], 'git sta', 7, true],
    ['other control taints', ['a\x02'], 'a', 1, true],
    ['left and right', [`abc${E}[D${E}[DX${E}[C`], 'aXbc', 3, false],
    ['left at 0 and right at end stay', [`${E}[Da${E}[C${E}[C`], 'a', 1, false],
    ['Ctrl+Left word-left', [`cd /var/log${E}[1;5D`], 'cd /var/log', 3, false],
    ['Alt+Left word-left then word-right', [`ab cd${E}[1;3D${E}[1;3D${E}[1;5C`], 'ab cd', 3, false],
    ['delete under cursor', [`abc${E}[D${E}[D${E}[3~`], 'ac', 1, false],
    ['SS3 home then end', [`abc${E}OH`, 'x', `${E}OF`, 'y'], 'xabcy', 5, false],
    ['CSI home/end variants', [`abc${E}[1~`, '<', `${E}[4~`, '>', `${E}[7~`, '(', `${E}[8~`, ')'], '(<abc>)', 7, false],
    ['up arrow taints', [`${E}[A`], '', 0, true],
    ['SS3 unknown taints', [`a${E}OP`], 'a', 1, true],
    ['unknown ~ key taints', [`a${E}[5~`], 'a', 1, true],
    ['Alt+B taints and skips the rest of the chunk', [`ab${E}bcd`], 'ab', 2, true],
    ['ESC at the end of a chunk taints', ['ab\x1b', 'c'], 'abc', 3, true],
    ['sequence split across chunks taints, the rest of the chunk is dropped', [`ab${E}[1;`, '5Dz'], 'ab5Dz', 5, true],
    ['ESC O at the end of a chunk taints', [`a${E}O`], 'a', 1, true],
    ['bracketed paste marks are ignored', [`${E}[200~echo hi${E}[201~`], 'echo hi', 7, false],
    ['non-ASCII is printable', ['echo 你好'], 'echo 你好', 7, false],
  ];
  it.each(cases)('%s', (_n, chunks, line, cursor, tainted) => {
    const { m } = mirror();
    for (const c of chunks) m.feed(c);
    expect(m.snapshot()).toEqual({ line, cursor, tainted, secret: false });
  });
});

describe('InputMirror submit', () => {
  it('submits the line without trailing whitespace and resets', () => {
    const { m, submitted } = mirror();
    m.feed('ls -la  \r');
    expect(submitted).toEqual([['ls -la', false]]);
    expect(m.snapshot()).toEqual({ line: '', cursor: 0, tainted: false, secret: false });
  });

  it('reports a tainted line', () => {
    const { m, submitted } = mirror();
    m.feed('git sta\t\r');
    expect(submitted).toEqual([['git sta', true]]);
  });

  it('submits once for CR LF and never an empty line', () => {
    const { m, submitted } = mirror();
    m.feed('ls\r\n\r   \n');
    expect(submitted).toEqual([['ls', false]]);
  });

  it('up-arrow recall then Enter submits nothing', () => {
    const { m, submitted } = mirror();
    m.feed(`${E}[A`);
    m.feed('\r');
    expect(submitted).toEqual([]);
  });

  it.each([
    ['bracketed', `${E}[200~echo a\necho b\n${E}[201~`],
    ['bracketed, CR LF', `${E}[200~echo a\r\necho b\r\n${E}[201~`],
    ['plain, ending in a line break', 'echo a\recho b\r'],
  ])('submits none of the lines of a paste of several (%s)', (_n, paste) => {
    const { m, submitted } = mirror();
    m.feed(paste);
    expect(submitted).toEqual([]);
    expect(m.snapshot().line).toBe('');
    m.feed('ls\r');
    expect(submitted).toEqual([['ls', false]]);
  });

  it('nor the last line of a paste, left on the line and entered later', () => {
    const { m, submitted } = mirror();
    m.feed(`${E}[200~cat > notes\nfirst line${E}[201~`);
    expect(m.snapshot().line).toBe('first line');
    m.feed(' and more\r');
    expect(submitted).toEqual([]);
    m.feed('ls\r');
    expect(submitted).toEqual([['ls', false]]);
  });

  it('a line emptied after a paste is the user\'s own again', () => {
    const { m, submitted } = mirror();
    m.feed('a\rb');
    m.feed('\x15');
    m.feed('pwd\r');
    expect(submitted).toEqual([['pwd', false]]);
  });

  it('a paste of one line is submitted as typed', () => {
    const { m, submitted } = mirror();
    m.feed(`${E}[200~ls -la\n${E}[201~`);
    m.feed('git status\r\n');
    expect(submitted).toEqual([['ls -la', false], ['git status', false]]);
  });

  it('keeps leading whitespace', () => {
    const { m, submitted } = mirror();
    m.feed(' secretcmd\r');
    expect(submitted).toEqual([[' secretcmd', false]]);
  });

  it('drops a line typed under a password prompt and clears the flag with Enter', () => {
    const { m, submitted } = mirror();
    m.secret = true;
    m.feed('hunter2\r');
    expect(submitted).toEqual([]);
    expect(m.secret).toBe(false);
    m.feed('ls\r');
    expect(submitted).toEqual([['ls', false]]);
  });

  it('Ctrl-C clears the secret; reset(false) keeps it', () => {
    const { m } = mirror();
    m.secret = true;
    m.reset(false);
    expect(m.secret).toBe(true);
    m.feed('\x03');
    expect(m.secret).toBe(false);
  });

  it('insert and backspace(n) edit at the cursor', () => {
    const { m } = mirror();
    m.feed(`git st${E}[D`);
    m.backspace(10);
    expect(m.snapshot()).toMatchObject({ line: 't', cursor: 0 });
    m.insert('git s');
    expect(m.snapshot()).toMatchObject({ line: 'git st', cursor: 5 });
  });
});

describe('password prompt detection', () => {
  const yes: Array<[string, string[]]> = [
    ['sudo', ['[sudo] password for root: ']],
    ['ssh', ["root@host's password:"]],
    ['su', ['Password: ']],
    ['passwd (current)', ['Changing password for pelko.\nCurrent password: ']],
    ['passwd (new)', ['New password: ']],
    ['mysql', ['Enter password: ']],
    ['gpg', ['Enter passphrase: ']],
    ['ssh-keygen passphrase', ['Enter passphrase (empty for no passphrase): ']],
    ['OTP passcode', ['Passcode: ']],
    ['Chinese', ['请输入密码：']],
    ['Chinese 口令', ['口令: ']],
    ['Chinese sudo', ['[sudo] pelko 的密码： ']],
    ['after other lines', ['Last login: today\r\n', 'Password: ']],
    ['split across chunks', ['[sudo] pass', 'word for ', 'root: ']],
    ['split in the word', ['Pass', 'word:', ' ']],
    ['after a CR on the same line', ['progress 50%\rPassword: ']],
    ['after colour codes', [`${E}[1;31m[sudo]${E}[0m password for root: `]],
    ['colour reset after the colon', [`${E}[1mPassword:${E}[0m `]],
    ['colour sequence split across chunks', [`${E}[1mPassword:${E}[`, '0m ']],
    ['title sequence before', [`${E}]0;sudo\x07Password: `]],
    ['erase-line before', [`\r${E}[KPassword: `]],
    ['ssh key passphrase naming a long key path', ["Enter passphrase for key '/home/alice/.ssh/id_ed25519': "]],
    ['git over https', ["Password for 'https://alice@git.example.com': "]],
    ['openssl pass phrase', ['Enter pass phrase for /etc/ssl/private/server.key:']],
    ['smart card PIN', ["Enter PIN for 'PIV Card Holder pin (PIV_II)': "]],
    ['verification code', ['Verification code: ']],
    ['PIN alone', ['PIN: ']],
  ];
  it.each(yes)('%s', (_n, chunks) => {
    let tail = '';
    for (const c of chunks) tail = appendTail(tail, c);
    expect(endsWithPasswordPrompt(tail)).toBe(true);
  });

  const no: Array<[string, string[]]> = [
    ['a finished line', ['Password: \n']],
    ['text after the colon', ['password: set\n', 'ok: ']],
    ['word further than 60 characters', ['x'.repeat(61) + 'password: ']],
    ['prompt followed by typed text echo', ['Password: abc']],
    ['shell prompt', ['user@host:~$ ']],
    ['password in a command line', ['user@host:~$ passwd']],
    ['a word holding pin', ['Spinning up the disks: ']],
    ['a code that is not asked for', ['Exit code: 0']],
    ['a path far from the colon', ['Password rules are listed in /etc/security/pwquality.conf and below:']],
  ];
  it.each(no)('%s', (_n, chunks) => {
    let tail = '';
    for (const c of chunks) tail = appendTail(tail, c);
    expect(endsWithPasswordPrompt(tail)).toBe(false);
  });

  it.each([
    ['a short chunk after a full tail', 'a'.repeat(390), 'b'.repeat(20)],
    ['a chunk longer than the tail', 'a'.repeat(100), 'c'.repeat(TAIL_MAX - 1) + 'd'.repeat(700)],
    ['a chunk of exactly the tail', 'a'.repeat(5), 'e'.repeat(TAIL_MAX)],
    ['both short', 'abc', 'def'],
  ])('keeps the last 400 characters: %s', (_n, tail, text) => {
    expect(appendTail(tail, text)).toBe((tail + text).slice(-TAIL_MAX));
  });
});
