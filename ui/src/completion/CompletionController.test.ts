import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Terminal } from '@xterm/xterm';
import type { HistoryEntry } from '../client/types';
import { CompletionController, type OverlayState, type RemoteSource } from './CompletionController';

// A stand-in for the terminal widget: a screen of text rows, a cursor, the buffer type,
// row markers, line feeds and a screen element of 800×400 pixels for 80×20 cells.
function fakeTerm() {
  const rows: string[] = [];
  const cursorMoves: Array<() => void> = [];
  const bufferChanges: Array<() => void> = [];
  const lineFeeds: Array<() => void> = [];
  const writesParsed: Array<() => void> = [];
  const active = {
    type: 'normal' as 'normal' | 'alternate',
    cursorX: 0,
    cursorY: 0,
    baseY: 0,
    getLine: (y: number) =>
      rows[y] === undefined
        ? undefined
        : {
            isWrapped: false,
            length: 80,
            translateToString: (_t?: boolean, s?: number, e?: number) => rows[y].slice(s, e),
            getCell: (x: number) => ({ getChars: () => rows[y][x] ?? '', getWidth: () => 1 }),
          },
  };
  const pane = document.createElement('div');
  pane.className = 'pane';
  const element = document.createElement('div');
  const screen = document.createElement('div');
  screen.className = 'xterm-screen';
  screen.getBoundingClientRect = () => ({ left: 12, top: 8, width: 800, height: 400, right: 812, bottom: 408, x: 12, y: 8, toJSON: () => 0 });
  pane.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1000, height: 600, right: 1000, bottom: 600, x: 0, y: 0, toJSON: () => 0 });
  element.appendChild(screen);
  pane.appendChild(element);
  const term = {
    element,
    cols: 80,
    rows: 20,
    options: { fontFamily: 'mono', fontSize: 13 },
    buffer: {
      active,
      normal: active,
      onBufferChange: (fn: () => void) => (bufferChanges.push(fn), { dispose: () => undefined }),
    },
    onCursorMove: (fn: () => void) => (cursorMoves.push(fn), { dispose: () => undefined }),
    onLineFeed: (fn: () => void) => (lineFeeds.push(fn), { dispose: () => undefined }),
    onWriteParsed: (fn: () => void) => (writesParsed.push(fn), { dispose: () => undefined }),
    registerMarker: (offset = 0) => {
      const m = { line: active.baseY + active.cursorY + offset, isDisposed: false, dispose: () => void (m.isDisposed = true) };
      return m;
    },
  };
  return {
    term: term as unknown as Terminal,
    active,
    rows,
    screen,
    moveCursor(x: number) {
      active.cursorX = x;
      cursorMoves.forEach((f) => f());
    },
    /** The shell's echo of typed text at the cursor. */
    echo(text: string) {
      const y = active.baseY + active.cursorY;
      rows[y] = (rows[y] ?? '').slice(0, active.cursorX).padEnd(active.cursorX) + text;
      active.cursorX += text.length;
      cursorMoves.forEach((f) => f());
    },
    /** What was written is on the screen. */
    parsed() {
      writesParsed.forEach((f) => f());
    },
    /** The shell's CR LF: the cursor goes to the start of the next row. */
    lineFeed() {
      active.cursorY++;
      active.cursorX = 0;
      lineFeeds.forEach((f) => f());
    },
    setBuffer(type: 'normal' | 'alternate') {
      active.type = type;
      bufferChanges.forEach((f) => f());
    },
  };
}

const entry = (cmd: string, count = 1, ageMs = 0): HistoryEntry => ({ cmd, scope: 's', at: Date.now() - ageMs, count });

function setup(o: { history?: HistoryEntry[]; remote?: RemoteSource; enabled?: boolean; connected?: boolean; learn?: boolean } = {}) {
  const t = fakeTerm();
  const prefs = { enabled: o.enabled ?? true, connected: o.connected ?? true, history: o.history ?? [] };
  const written: string[] = [];
  const recorded: string[] = [];
  const uis: Array<OverlayState | null> = [];
  const c = new CompletionController({
    term: t.term,
    history: () => prefs.history,
    enabled: () => prefs.enabled,
    connected: () => prefs.connected,
    onRecord: (x) => {
      recorded.push(x);
      // with `learn`, a recorded command is offered from the scope's history at once
      if (o.learn) prefs.history = [entry(x), ...prefs.history];
    },
    onUi: (s) => uis.push(s),
    write: (x) => written.push(x),
    remote: o.remote,
  });
  const key = (key: string, mods: Partial<KeyboardEvent> = {}) =>
    c.key(new KeyboardEvent('keydown', { key, code: key === ' ' ? 'Space' : key.length === 1 ? `Key${key.toUpperCase()}` : key, ...mods }));
  const type = (text: string) => {
    c.feed(text);
    t.echo(text); // the shell's echo
  };
  /** A prompt written by the shell or a program. */
  const prompt = (text = 'user@host:~$ ') => {
    c.output(text);
    t.echo(text);
    t.parsed();
  };
  /** Enter, and the line feed with which the shell (or the program) answers it. */
  const enter = () => {
    c.feed('\r');
    t.lineFeed();
  };
  const ui = () => uis[uis.length - 1] ?? null;
  const ghostEl = () => t.screen.querySelector('.cmp-ghost') as HTMLElement | null;
  return { t, c, prefs, written, recorded, key, type, prompt, enter, ui, ghostEl };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => vi.useRealTimers());

describe('ghost text', () => {
  it('draws the rest of the best candidate at the cursor, after the echo', () => {
    const { type, c, ghostEl } = setup();
    type('sys');
    expect(c.debug().ghost).toBe('temctl');
    const g = ghostEl()!;
    expect(g.textContent).toBe('temctl');
    expect(g.style.display).toBe('');
    expect(g.getAttribute('aria-hidden')).toBe('true');
    expect(g.style.left).toBe('30px'); // column 3 × 10 px
    expect(g.style.height).toBe('20px');
  });

  it.each([['Tab'], ['ArrowRight']])('%s types the ghost and extends the mirror', (k) => {
    const { type, key, c, written } = setup();
    type('sys');
    expect(key(k)).toBe(false);
    expect(written).toEqual(['sys', 'temctl']);
    expect(c.mirror.snapshot()).toMatchObject({ line: 'systemctl', cursor: 9 });
  });

  it('is hidden by output holding a line break, and by hideGhost', () => {
    const { type, c, ghostEl } = setup();
    type('sys');
    c.output('s');
    expect(c.debug().ghost).toBe('temctl');
    c.output('\r\n');
    expect(c.debug().ghost).toBeNull();
    expect(ghostEl()!.style.display).toBe('none');
    type('t');
    c.hideGhost();
    expect(ghostEl()!.textContent).toBe('');
  });

  it('none with the cursor left of the end', () => {
    const { type, c } = setup();
    type('sys\x1b[D');
    expect(c.debug().ghost).toBeNull();
  });

  it('none while a full-screen program holds the alternate screen', () => {
    const { t, type, c, key, written } = setup();
    t.setBuffer('alternate');
    type('sys');
    expect(c.debug().ghost).toBeNull();
    expect(key('Tab')).toBe(true);
    expect(written).toEqual(['sys']);
  });

  it('none after the screen switches while it is shown', () => {
    const { t, type, c } = setup();
    type('sys');
    t.setBuffer('alternate');
    expect(c.debug().ghost).toBeNull();
  });
});

describe('keys', () => {
  it('Tab on a blank line and right after a space reaches the shell', () => {
    const { type, key } = setup();
    expect(key('Tab')).toBe(true);
    type('ls ');
    expect(key('Tab')).toBe(true);
  });

  it('Tab with candidates but no ghost opens the completion overlay', () => {
    const { type, key, ui } = setup();
    type('yst'); // only loose matches such as systemctl: no ghost
    expect(key('Tab')).toBe(false);
    expect(ui()).toMatchObject({ mode: 'complete', needle: 'yst', index: 0 });
    expect(ui()?.items[0].text).toBe('systemctl');
  });

  it('passes Tab when nothing matches and no remote source exists', () => {
    const { type, key } = setup();
    type('zzqq');
    expect(key('Tab')).toBe(true);
  });

  it('Ctrl+Space opens completion; Ctrl+Space while open closes it and reaches the terminal', () => {
    const { type, key, ui } = setup();
    type('git st');
    expect(key('Control', { ctrlKey: true })).toBe(true);
    expect(key(' ', { ctrlKey: true })).toBe(false);
    expect(ui()?.mode).toBe('complete');
    expect(key('Control', { ctrlKey: true })).toBe(true);
    expect(ui()?.mode).toBe('complete');
    expect(key(' ', { ctrlKey: true })).toBe(true);
    expect(ui()).toBeNull();
  });

  it.each([
    ['completion off', { enabled: false }],
    ['disconnected', { connected: false }],
  ])('Ctrl+Space and Ctrl+R reach the shell when %s', (_n, o) => {
    const { key, ui } = setup({ ...o, history: [entry('ls')] });
    expect(key(' ', { ctrlKey: true })).toBe(true);
    expect(key('r', { ctrlKey: true })).toBe(true);
    expect(key('ArrowUp')).toBe(true);
    expect(ui()).toBeNull();
  });

  it('arrow up on a blank line opens history only when the scope has some', () => {
    const a = setup();
    expect(a.key('ArrowUp')).toBe(true);
    const b = setup({ history: [entry('ls')] });
    expect(b.key('ArrowUp')).toBe(false);
    expect(b.ui()?.mode).toBe('history');
  });

  it('in the alternate screen arrow up and Ctrl+R reach the program', () => {
    const { t, key, ui } = setup({ history: [entry('ls')] });
    t.setBuffer('alternate');
    expect(key('ArrowUp')).toBe(true);
    expect(key('r', { ctrlKey: true })).toBe(true);
    expect(key(' ', { ctrlKey: true })).toBe(true);
    expect(ui()).toBeNull();
  });

  it('Ctrl+R on a non-blank line reaches the shell', () => {
    const { type, key } = setup({ history: [entry('ls')] });
    type('ab');
    expect(key('r', { ctrlKey: true })).toBe(true);
  });

  it('arrow down on the last row selects the first; Escape closes', () => {
    const { key, ui } = setup({ history: [entry('a'), entry('b')] });
    key('ArrowUp');
    key('ArrowDown');
    expect(ui()?.index).toBe(1);
    key('ArrowDown');
    expect(ui()?.index).toBe(0);
    key('ArrowUp');
    expect(ui()?.index).toBe(1);
    expect(key('Escape')).toBe(false);
    expect(ui()).toBeNull();
  });

  it('any other key closes the completion overlay and passes', () => {
    const { type, key, ui } = setup();
    type('git st');
    key(' ', { ctrlKey: true });
    expect(key('x')).toBe(true);
    expect(ui()).toBeNull();
  });
});

describe('acceptance', () => {
  it('a history candidate on "git st" writes 6 DEL and the command, without Enter', () => {
    const { type, key, written, c, ui } = setup({ history: [entry('git status', 3)] });
    type('git st');
    key(' ', { ctrlKey: true });
    expect(ui()?.items[0]).toMatchObject({ text: 'git status', kind: 'history' });
    expect(key('Enter')).toBe(false);
    expect(written.slice(1)).toEqual(['\x7f'.repeat(6) + 'git status']);
    expect(c.mirror.snapshot()).toMatchObject({ line: 'git status', cursor: 10 });
    expect(ui()).toBeNull();
  });

  it('a word candidate replaces only the word', () => {
    const { type, key, written, c } = setup();
    type('git st');
    key(' ', { ctrlKey: true });
    key('ArrowDown'); // past nothing: sub-commands only, "status" first
    key('ArrowUp');
    key('Tab');
    expect(written.slice(1)).toEqual(['\x7f\x7fstatus']);
    expect(c.mirror.line).toBe('git status');
  });

  it('counts DEL per character, not per UTF-16 unit', () => {
    const { type, key, written } = setup({ history: [entry('echo 😀😀 done')] });
    type('echo 😀😀');
    key(' ', { ctrlKey: true });
    key('Enter');
    expect(written[1]).toBe('\x7f'.repeat(7) + 'echo 😀😀 done');
  });

  it('types nothing with the cursor moved left of the end', () => {
    const { type, key, written, ui } = setup({ history: [entry('git status')] });
    type('git st\x1b[D');
    key(' ', { ctrlKey: true });
    expect(ui()?.items.length).toBeGreaterThan(0);
    key('Enter');
    expect(written).toEqual(['git st\x1b[D']);
  });

  it('a click on a row accepts it', () => {
    const { key, written, c } = setup({ history: [entry('uptime'), entry('df -h')] });
    key('ArrowUp');
    c.pick(1);
    expect(written).toEqual(['df -h']);
  });
});

describe('history search', () => {
  const history = [entry('git status'), entry('ls -la'), entry('git stash'), entry('make')];
  it('filters by the typed query, Backspace shortens it, Enter types without running', () => {
    const { key, ui, written } = setup({ history });
    expect(key('r', { ctrlKey: true })).toBe(false);
    expect(ui()).toMatchObject({ mode: 'history', query: '', needle: '' });
    key('g');
    key('s');
    key('t');
    expect(ui()?.items.map((i) => i.text)).toEqual(['git status', 'git stash']);
    expect(ui()).toMatchObject({ query: 'gst', needle: 'gst', index: 0 });
    key('Backspace');
    expect(ui()?.query).toBe('gs');
    key('x', { ctrlKey: true });
    expect(ui()?.query).toBe('gs');
    key('Enter');
    expect(written).toEqual(['git status']);
  });

  it('the pointer does not move the selection during the first 250 ms', () => {
    const { key, ui, c } = setup({ history });
    key('ArrowUp');
    c.select(2);
    expect(ui()?.index).toBe(0);
    vi.advanceTimersByTime(250);
    c.select(2);
    expect(ui()?.index).toBe(2);
    c.select(9);
    expect(ui()?.index).toBe(2);
  });
});

describe('remote completion', () => {
  function remoteStub(answers: Record<string, string[]>) {
    const calls: Array<[string, number]> = [];
    const pending: Array<() => void> = [];
    const fn = ((line: string, cursor: number) => {
      calls.push([line, cursor]);
      return new Promise<string[]>((resolve) => pending.push(() => resolve(answers[line] ?? [])));
    }) as RemoteSource;
    let cwd = '/home/u';
    fn.cwd = () => cwd;
    return { fn, calls, answerAll: async () => { pending.splice(0).forEach((f) => f()); await Promise.resolve(); await Promise.resolve(); }, setCwd: (d: string) => (cwd = d) };
  }

  it('Tab on a path without local candidates opens the overlay loading, then shows the answer', async () => {
    const r = remoteStub({ 'cd /et': ['/etc/'] });
    const { type, key, ui } = setup({ remote: r.fn });
    type('cd /et');
    expect(key('Tab')).toBe(false);
    expect(ui()).toMatchObject({ mode: 'complete', remoteLoading: true, items: [] });
    await r.answerAll();
    expect(ui()).toMatchObject({ remoteLoading: false });
    expect(ui()?.items).toEqual([{ text: '/etc/', kind: 'path', desc: '目录', replace: 'word', score: 0 }]);
    key('Enter');
    expect(r.calls).toEqual([['cd /et', 6]]);
  });

  it('remote candidates follow the local ones, without repeats', async () => {
    const r = remoteStub({ syst: ['systemctl', 'systemd-run'] });
    const { type, key, ui } = setup({ remote: r.fn });
    type('syst');
    key(' ', { ctrlKey: true });
    await r.answerAll();
    expect(ui()?.items.map((i) => [i.text, i.kind])).toEqual([
      ['systemctl', 'command'],
      ['systemd-run', 'command'],
    ]);
    expect(ui()?.items[1].desc).toBe('远端命令');
  });

  it('a late answer after closing is neither shown nor cached', async () => {
    const r = remoteStub({ 'ls /t': ['/tmp/'] });
    const { type, key, ui } = setup({ remote: r.fn });
    type('ls /t');
    key(' ', { ctrlKey: true });
    key('Escape');
    await r.answerAll();
    expect(ui()).toBeNull();
    key(' ', { ctrlKey: true });
    expect(r.calls).toHaveLength(2);
  });

  it('reopening for the same line, cursor and folder uses the cache; another folder or an entered command asks again', async () => {
    const r = remoteStub({ 'ls /t': ['/tmp/'] });
    const { type, key, ui, c } = setup({ remote: r.fn });
    type('ls /t');
    key(' ', { ctrlKey: true });
    await r.answerAll();
    key('Escape');
    key(' ', { ctrlKey: true });
    expect(r.calls).toHaveLength(1);
    expect(ui()?.items.map((i) => i.text)).toEqual(['/tmp/']);
    key('Escape');
    r.setCwd('/srv');
    key(' ', { ctrlKey: true });
    expect(r.calls).toHaveLength(2);
    await r.answerAll();
    key('Escape');
    c.feed('\x15'); // clear the line, run something, type the same again
    c.feed('touch /tmp2\r');
    c.feed('ls /t');
    key(' ', { ctrlKey: true });
    expect(r.calls).toHaveLength(3);
  });

  it('without a folder from the pane, the shell\'s own folder reports key the cache', async () => {
    const calls: string[] = [];
    const fn = ((line: string) => (calls.push(line), Promise.resolve(['/tmp/']))) as RemoteSource;
    const { c, type, key } = setup({ remote: fn });
    c.output('\x1b]7;file://h/home/a\x07$ ');
    type('ls /t');
    key(' ', { ctrlKey: true });
    await Promise.resolve();
    key('Escape');
    key(' ', { ctrlKey: true });
    key('Escape');
    expect(calls).toHaveLength(1);
    c.output('\x1b]7;file://h/s');
    c.output('rv\x1b\\');
    key(' ', { ctrlKey: true });
    expect(calls).toHaveLength(2);
  });

  it('a failed request only ends the loading state', async () => {
    const fn = (() => Promise.reject(new Error('x'))) as RemoteSource;
    const { type, key, ui } = setup({ remote: fn });
    type('cd /x');
    key('Tab');
    await Promise.resolve();
    await Promise.resolve();
    expect(ui()).toMatchObject({ remoteLoading: false, items: [] });
  });
});

describe('password prompts', () => {
  it('nothing is ghosted, offered, sent for completion or recorded after a prompt', async () => {
    const calls: string[] = [];
    const remote = ((line: string) => (calls.push(line), Promise.resolve([]))) as RemoteSource;
    const { t, c, type, key, prompt, enter, recorded, ui } = setup({ remote, history: [entry('hunter2 is not a command')] });
    c.output('[sudo] pass');
    c.output('word for root: ');
    t.echo('[sudo] password for root: ');
    type('hunter');
    expect(c.debug()).toMatchObject({ secret: true, ghost: null, canComplete: false });
    expect(key('Tab')).toBe(true);
    expect(key(' ', { ctrlKey: true })).toBe(true);
    expect(ui()).toBeNull();
    type('2');
    enter();
    expect(recorded).toEqual([]);
    expect(calls).toEqual([]);
    expect(c.debug().secret).toBe(false);
    prompt();
    type('ls');
    enter();
    prompt(); // a new session's first command counts once its prompt is back
    expect(recorded).toEqual(['ls']);
  });

  it('a prompt after colour codes counts too', () => {
    const { c, recorded } = setup();
    c.output('\x1b[1;33mPassword:\x1b[0m ');
    c.feed('secret1\r');
    expect(recorded).toEqual([]);
  });

  it('closes an open overlay when a prompt appears', () => {
    const { c, type, key, ui } = setup();
    type('git st');
    key(' ', { ctrlKey: true });
    c.output('Password: ');
    expect(ui()).toBeNull();
  });

  it('reset clears the secret and the output tail', () => {
    const { c, type, prompt, enter, recorded } = setup();
    c.output('Password: ');
    c.reset();
    c.output('x');
    prompt();
    type('ls');
    enter();
    prompt();
    expect(recorded).toEqual(['ls']);
  });
});

describe('recording', () => {
  it('records the mirror line; leading whitespace is passed on for the history filter', () => {
    const { type, prompt, enter, recorded } = setup();
    prompt();
    type('ls -la');
    enter();
    prompt();
    type(' hidden');
    enter();
    prompt();
    expect(recorded).toEqual(['ls -la', ' hidden']);
  });

  it.each([
    ['[root@web01 ~]# systemctl status nginx', 'systemctl status nginx', 'sys'],
    ['user@host:~$ ls', 'ls', 'l'],
    ['❯ git push', 'git push', 'git p'],
    ['host> make', 'make', 'ma'], // "host> " ends with a prompt character: the command begins where the typed text does
  ])('a tainted line is read from the screen row %j', (row, cmd, typed) => {
    const { t, c, prompt, recorded } = setup();
    c.feed(typed + '\t');
    t.rows[3] = row + '   ';
    t.active.cursorY = 1;
    t.active.baseY = 2;
    t.active.cursorX = row.length;
    c.feed('\r');
    expect(recorded).toEqual([]); // not before the shell has moved on
    t.lineFeed();
    prompt(row.slice(0, row.length - cmd.length));
    expect(recorded).toEqual([cmd]);
  });

  it('a tainted line typed with a leading space is never recorded', () => {
    const { t, c, recorded } = setup();
    t.rows[0] = 'user@host:~$  git status';
    t.active.cursorX = t.rows[0].length;
    c.feed(' git st\t\r');
    c.feed('x\t');
    c.feed('\r');
    expect(recorded).toEqual([]);
  });

  it('nothing is recorded when the cursor row does not exist', () => {
    const { t, c, recorded } = setup();
    t.active.cursorY = 5;
    c.feed('a\t\r');
    expect(recorded).toEqual([]);
  });

  it('lines entered inside a full-screen program are not recorded', () => {
    const { t, c, type, prompt, enter, recorded } = setup();
    prompt();
    type('vim notes');
    enter();
    t.setBuffer('alternate');
    c.feed('ihello\x1b');
    c.feed(':wq\r');
    t.setBuffer('normal');
    prompt();
    type('ls');
    enter();
    prompt();
    expect(recorded).toEqual(['vim notes', 'ls']);
  });
});

describe('recording only what the shell echoed', () => {
  // prompts at which the terminal shows nothing of what is typed
  const ECHO_OFF = [
    "Enter passphrase for key '/home/alice/.ssh/id_ed25519': ",
    "Password for 'https://alice@git.example.com': ",
    'Enter pass phrase for /etc/ssl/private/server.key:',
    "Enter PIN for 'PIV Card Holder pin (PIV_II)': ",
    'Verification code: ',
    'Password: ',
  ];

  it.each(ECHO_OFF)('a secret typed at %j is neither completed, recorded nor offered later', (p) => {
    const { t, c, type, prompt, enter, recorded } = setup({ learn: true });
    prompt();
    type('ssh-add');
    enter();
    prompt(p);
    c.feed('hunter2'); // not echoed
    expect(c.debug()).toMatchObject({ secret: true, ghost: null, canComplete: false });
    c.feed('\r');
    t.lineFeed(); // the program ends the prompt's row itself
    prompt();
    type('hun');
    expect(recorded).toEqual(['ssh-add']);
    expect(c.debug().ghost).not.toBe('ter2');
  });

  it('a line the shell did not echo is not recorded, whatever the prompt says', () => {
    const { t, c, type, prompt, enter, recorded } = setup({ learn: true });
    prompt('Vault word for the backup archive: ');
    c.feed('hunter2');
    expect(c.debug().secret).toBe(false); // not a prompt the detector knows
    c.feed('\r');
    t.lineFeed();
    // read -s: no line break after the answer, the next prompt follows on the same row
    prompt('Vault word again> ');
    c.feed('hunter2\r');
    prompt();
    type('hun');
    expect(c.debug().ghost).not.toBe('ter2');
    c.feed('\x15');
    t.active.cursorX -= 3; // the shell erases the line
    type('ls');
    enter();
    prompt();
    expect(recorded).toEqual(['ls']);
  });

  it('a line entered before its echo came is recorded once the echo is there', () => {
    const { t, c, prompt, recorded } = setup();
    prompt();
    c.feed('ls -la');
    c.feed('\r');
    expect(recorded).toEqual([]);
    t.echo('ls -la');
    t.lineFeed();
    prompt();
    expect(recorded).toEqual(['ls -la']);
  });

  it.each([
    ['completed by the shell after Enter', 'clear; cat big.lo', '', 'g ', 'clear; cat big.log'],
    ['Enter before any echo (not the prompt)', '', 'sys', 'temctl ', 'systemctl'],
  ])('a tainted line is read once the shell moved on: %s', (_n, echoed, unechoed, late, cmd) => {
    const { t, c, type, prompt, recorded } = setup();
    prompt();
    type(echoed);
    c.feed(unechoed + '\t');
    c.feed('\r');
    t.echo(unechoed + late);
    t.lineFeed();
    prompt();
    expect(recorded).toEqual([cmd]);
  });

  it('none of the lines of a paste of several lines is recorded', () => {
    const { t, c, type, prompt, enter, recorded } = setup();
    prompt();
    c.feed('cat > notes\rline one\rline two');
    for (const l of ['cat > notes', 'line one']) {
      t.echo(l);
      t.lineFeed();
    }
    t.echo('line two');
    enter(); // the paste's last line, entered by the user
    c.feed('\x04');
    prompt();
    type('wc -l notes');
    enter();
    prompt();
    expect(recorded).toEqual(['wc -l notes']);
  });

  it('a line entered before the echo of the one before leaves that one recorded', () => {
    const { t, c, prompt, recorded } = setup();
    prompt();
    c.feed('ls\r');
    c.feed('pwd\r');
    t.echo('ls');
    t.lineFeed();
    prompt();
    expect(recorded).toEqual(['ls']);
  });

  it('a line whose echo never came waits for the row to end, and is then dropped', () => {
    const { c, type, prompt, enter, recorded } = setup();
    prompt('Secret: ');
    c.feed('hunter2\r'); // echo off, and no line break
    prompt();
    type('ls');
    enter();
    prompt();
    expect(recorded).toEqual(['ls']);
  });
});

describe('overlay position', () => {
  it('opens below the cursor row, moved left near the right edge and above near the bottom', () => {
    const { t, key, ui, type } = setup({ history: [entry('ls')] });
    t.active.cursorY = 2;
    key('ArrowUp');
    // screen at (12, 8) in the pane, cells 10×20
    expect(ui()).toMatchObject({ left: 12, top: 8 + 3 * 20 + 6 });
    key('Escape');
    t.active.cursorY = 18;
    type('x'.repeat(60));
    key(' ', { ctrlKey: true });
    expect(ui()).toMatchObject({ left: 1000 - 470 - 8, top: 8 + 18 * 20 - 300 - 6 });
  });
});
