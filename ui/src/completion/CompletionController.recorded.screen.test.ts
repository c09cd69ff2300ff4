import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { Terminal } from '@xterm/xterm';
import type { HistoryEntry } from '../client/types';
import { CompletionController } from './CompletionController';

// Which entered lines are recorded, against the real terminal widget (not opened), fed byte
// streams recorded from bash, zsh and the programs they ran in a pseudo-terminal
// (fixtures/record.py): the keys in the order they were typed, the output as it came.

interface Fixture {
  cols: number;
  events: Array<{ key: string } | { out: string }>;
}

const DIR = join(__dirname, 'fixtures');
const load = (name: string): Fixture => JSON.parse(readFileSync(join(DIR, `${name}.json`), 'utf8'));

let open: Terminal[] = [];
afterEach(() => {
  for (const t of open) t.dispose();
  open = [];
});

async function replay(name: string) {
  const f = load(name);
  const term = new Terminal({ cols: f.cols, rows: 24, scrollback: 200, allowProposedApi: true });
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
  for (const e of f.events) {
    if ('key' in e) c.feed(e.key);
    else {
      c.output(e.out);
      await new Promise<void>((r) => term.write(e.out, r));
    }
  }
  return { c, recorded };
}

const WIDE = (n: number) => 'echo ' + 'x'.repeat(n) + '中文 end';
const LONG = 'echo ' + 'long-'.repeat(10) + 'end';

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
    ['wide-bash-90', [WIDE(70)]],
    ['wide-bash-127', [WIDE(107)]],
    ['wide-zsh-90', [WIDE(70)]],
    ['wide-zsh-127', [WIDE(107)]],
  ])('%s', async (name, want, secret) => {
    const { c, recorded } = await replay(name);
    expect(recorded).toEqual(want);
    if (secret) {
      // its first letters typed at the prompt are not completed to it
      const start = secret.slice(0, 3);
      c.feed(start);
      expect(start + (c.debug().ghost ?? '')).not.toBe(secret);
    }
  });
});
