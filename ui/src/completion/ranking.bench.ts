// Ranking cost for a busy scope: 600 history entries, and the ordering of 2,000 candidates.
// Run with `npx vitest bench`; the budget is 1 ms per ranking.
import { bench, describe } from 'vitest';
import type { HistoryEntry } from '../client/types';
import { compareCandidates, rank, topCandidates, type Candidate } from './ranking';

const now = Date.now();
const words = ['git', 'docker', 'kubectl', 'systemctl', 'ls', 'grep', 'tail', 'journalctl', 'ssh', 'tar'];
const history: HistoryEntry[] = Array.from({ length: 600 }, (_, i) => ({
  cmd: `${words[i % words.length]} arg${i} --opt=${i % 7} /var/log/f${i}.log`,
  scope: 'u@h:22',
  at: now - i * 3_600_000,
  count: 1 + (i % 9),
}));
const candidates: Candidate[] = Array.from({ length: 2000 }, (_, i) => ({
  text: `${words[i % words.length]}-${(i * 7919) % 2000}`,
  kind: 'history',
  desc: '',
  replace: i % 2 ? 'word' : 'line',
  score: 100 + (i % 50),
}));

describe('ranking', () => {
  bench('600 history entries, blank line', () => void rank({ line: '', cursor: 0, history, enabled: true, now }, 30));
  bench('600 history entries, "g"', () => void rank({ line: 'g', cursor: 1, history, enabled: true, now }, 30));
  bench('600 history entries, "git st"', () => void rank({ line: 'git st', cursor: 6, history, enabled: true, now }, 30));
  bench('best 30 of 2,000 candidates', () => void topCandidates(candidates, 30));
  bench('full order of 2,000 candidates', () => void candidates.slice().sort(compareCandidates));
});
