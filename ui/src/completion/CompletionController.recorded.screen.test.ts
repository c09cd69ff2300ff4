import { readFileSync, readdirSync } from 'node:fs';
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

describe('recorded from real shells and programs', () => {
  it.each(readdirSync(DIR).filter((n) => n.endsWith('.json')).map((n) => [n.slice(0, -5)]))('%s', async (name) => {
    const { recorded } = await replay(name);
    console.log(name, JSON.stringify(recorded));
  });
});
