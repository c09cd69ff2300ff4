import { afterEach, describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import { CompletionController } from './CompletionController';

// The recording path against the real terminal widget (not opened): what is recorded is
// read from its buffer once the shell's output has been parsed.
function setup(cols = 30) {
  const term = new Terminal({ cols, rows: 6, allowProposedApi: true });
  const recorded: string[] = [];
  const c = new CompletionController({
    term,
    history: () => [],
    enabled: () => true,
    connected: () => true,
    onRecord: (x) => recorded.push(x),
    onUi: () => undefined,
    write: () => undefined,
  });
  /** Output of the session: to the detector, then to the widget, parsed. */
  const out = (text: string) => {
    c.output(text);
    return new Promise<void>((r) => term.write(text, r));
  };
  return { term, c, recorded, out };
}

let open: Terminal[] = [];
afterEach(() => {
  for (const t of open) t.dispose();
  open = [];
});

describe('recording from the terminal widget', () => {
  it('a command wrapped over several rows is recorded whole', async () => {
    const { term, c, recorded, out } = setup(30);
    open.push(term);
    const cmd = 'grep -rn "needle" /var/log/nginx /var/log/syslog';
    await out('user@host:~$ ');
    c.feed(cmd + '\r');
    await out(cmd);
    expect(recorded).toEqual([]);
    await out('\r\n');
    // a new session's first command counts once its prompt is back
    expect(recorded).toEqual([]);
    await out('user@host:~$ ');
    expect(recorded).toEqual([cmd]);
  });

  it('a completed line is read back whole, after the echo of the completion', async () => {
    const { term, c, recorded, out } = setup(40);
    open.push(term);
    await out('user@host:~$ ');
    c.feed('clear; cat big.lo');
    await out('clear; cat big.lo');
    c.feed('\t\r');
    await out('g \r\n\x1b[H\x1b[2J');
    await out('user@host:~$ ');
    expect(recorded).toEqual(['clear; cat big.log']);
  });

  it.each([
    ["Enter passphrase for key '/home/alice/.ssh/id_ed25519': "],
    ['Vault word: '],
  ])('a line typed with echo off at %j is not recorded', async (prompt) => {
    const { term, c, recorded, out } = setup(80);
    open.push(term);
    await out('user@host:~$ ');
    c.feed('read -s -p "..." x\r');
    await out('read -s -p "..." x\r\n');
    await out(prompt);
    c.feed('hunter2\r');
    // read -s prints no line break: the next prompt follows on the same row
    await out('user@host:~$ ');
    c.feed('ls\r');
    await out('ls\r\n');
    await out('user@host:~$ ');
    expect(recorded).toEqual(['read -s -p "..." x', 'ls']);
  });
});
