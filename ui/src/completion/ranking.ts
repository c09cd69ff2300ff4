// Completion candidates for the typed line, best first, computed on the page: the scope's
// history, the built-in command catalogue, sub-commands, flags and snippets. Also the
// ghost pick, the history-search items and the conversion of remote answers. Pure code.
import type { HistoryEntry } from '../client/types';
import { COMMANDS, FLAGS, SNIPPETS, SUBCOMMANDS } from './catalog';
import { ageText, historyScore } from './historyRules';

export type CandidateKind = 'history' | 'command' | 'sub' | 'flag' | 'snippet' | 'path';

export interface Candidate {
  text: string;
  kind: CandidateKind;
  desc: string;
  replace: 'word' | 'line';
  score: number;
}

export interface RankInput {
  line: string;
  cursor: number;
  history: readonly HistoryEntry[];
  enabled: boolean;
  /** Time used for history scores and ages; now when absent. */
  now?: number;
}

const SEPARATORS = new Set([' ', '\t', '|', '&', ';', '(', ')', '<', '>', '"', "'", '`']);

export interface WordInfo {
  wordStart: number;
  word: string;
  tokenIndex: number;
  tool: string;
  pathWord: boolean;
}

const tokens = (text: string) => text.trim().split(/\s+/).filter(Boolean);

export function wordInfo(line: string, cursor: number): WordInfo {
  let wordStart = cursor;
  while (wordStart > 0 && !SEPARATORS.has(line[wordStart - 1])) wordStart--;
  const word = line.slice(wordStart, cursor);
  const before = line.slice(0, wordStart);
  return {
    wordStart,
    word,
    tokenIndex: before.trim() === '' ? 0 : tokens(before).length,
    tool: tokens(line)[0] ?? '',
    pathWord: word.includes('/') || word.includes('~') || word.startsWith('.'),
  };
}

/** A word completed on the server: a path, or the command's first word. */
export function wantsRemote(line: string, cursor: number): boolean {
  const { word, wordStart } = wordInfo(line, cursor);
  return word.includes('/') || word.startsWith('~') || word.startsWith('.') || line.slice(0, wordStart).trim() === '';
}

function isSubsequence(needle: string, hay: string): boolean {
  let i = 0;
  for (let j = 0; j < hay.length && i < needle.length; j++) if (hay[j] === needle[i]) i++;
  return i === needle.length;
}

const collator = new Intl.Collator('zh-Hans-CN');

export function compareCandidates(a: Candidate, b: Candidate): number {
  return b.score - a.score || a.text.length - b.text.length || collator.compare(a.text, b.text);
}

/**
 * The best `limit` candidates in order. A bounded insertion keeps the cost near one pass
 * over the candidates, so that locale comparisons (ties only) stay few.
 */
export function topCandidates(all: Iterable<Candidate>, limit: number): Candidate[] {
  const top: Candidate[] = [];
  if (limit <= 0) return top;
  for (const c of all) {
    if (top.length === limit && compareCandidates(c, top[limit - 1]) >= 0) continue;
    let i = top.length < limit ? top.length : limit - 1;
    if (top.length < limit) top.push(c);
    while (i > 0 && compareCandidates(c, top[i - 1]) < 0) {
      top[i] = top[i - 1];
      i--;
    }
    top[i] = c;
  }
  return top;
}

/** Candidates for the line, best first, at most `limit`. */
export function rank(input: RankInput, limit: number): Candidate[] {
  if (!input.enabled) return [];
  const { line, cursor, history } = input;
  const now = input.now ?? Date.now();
  const { word, tokenIndex, tool, pathWord } = wordInfo(line, cursor);
  const merged = new Map<string, Candidate>();
  // history descriptions (counts and ages) are written only for what is kept
  const fromHistory = new Map<Candidate, HistoryEntry>();
  const collect = (text: string, kind: CandidateKind, desc: string, replace: 'word' | 'line', score: number) => {
    if (text === '' || text === word || (replace === 'line' && text === line)) return null;
    const key = replace + '\u0000' + text;
    const had = merged.get(key);
    if (had && score <= had.score) return null;
    const c: Candidate = { text, kind, desc, replace, score };
    merged.set(key, c);
    return c;
  };

  for (const e of history) {
    const cmd = e.cmd;
    if (!cmd) continue;
    let score = -1;
    if (line !== '' && cmd !== line && cmd.startsWith(line)) {
      score = 120;
    } else if (tokenIndex === 0 && !pathWord) {
      const g = firstToken(cmd);
      if (g !== '' && g !== word && g.startsWith(word)) score = 104;
    }
    if (score < 0) continue;
    const c = collect(cmd, 'history', '', 'line', score + historyScore(e, now));
    if (c) fromHistory.set(c, e);
  }

  if (tokenIndex === 0 && !pathWord && word !== '') {
    for (const [name, desc] of COMMANDS) {
      if (name === word) continue;
      if (name.startsWith(word)) collect(name, 'command', desc, 'word', 100 - Math.min(20, 2 * (name.length - word.length)));
      else if (word.length >= 2 && isSubsequence(word, name)) collect(name, 'command', desc, 'word', 48);
    }
  }

  const subs = SUBCOMMANDS[tool];
  if (subs && tokenIndex >= 1 && !pathWord && !word.startsWith('-')) {
    const at = line.indexOf(tool);
    const rest = line.slice(at + tool.length, cursor).trim().replace(/\s+/g, ' ');
    subs.forEach(([s, d], i) => {
      const score = 97 - 0.2 * i;
      if (tokenIndex === 1) {
        if (s.startsWith(word) && s !== word) collect(s, 'sub', d, 'word', score);
      } else if (rest !== '' && s.startsWith(rest) && s !== rest) {
        collect(`${tool} ${s}`, 'sub', d, 'line', score);
      }
    });
  }

  const flags = FLAGS[tool];
  if (flags && tokenIndex >= 1 && !pathWord) {
    for (const [f, d] of flags) {
      if (word.startsWith('-')) {
        if (f.startsWith(word) && f !== word) collect(f, 'flag', d, 'word', 96);
      } else if (word === '') {
        collect(f, 'flag', d, 'word', 62);
      }
    }
  }

  if (line.trim() === '') SNIPPETS.forEach(([d, cmd], i) => collect(cmd, 'snippet', d, 'line', 40 - 0.5 * i));

  const top = topCandidates(merged.values(), limit);
  for (const c of top) {
    const e = fromHistory.get(c);
    if (!e) continue;
    const age = ageText(e, now);
    c.desc = e.count > 1 ? `${e.count} 次 · ${age}` : age;
  }
  return top;
}

function firstToken(text: string): string {
  let i = 0;
  while (i < text.length && /\s/.test(text[i])) i++;
  let j = i;
  while (j < text.length && !/\s/.test(text[j])) j++;
  return text.slice(i, j);
}

/** The untyped rest of the best candidate, drawn after the cursor; null when none fits. */
export function pickGhost(line: string, cursor: number, candidates: readonly Candidate[]): { suffix: string; candidate: Candidate } | null {
  if (cursor !== line.length) return null;
  const { word } = wordInfo(line, cursor);
  if (word === '' && line.trim() !== '') return null;
  for (const c of candidates) {
    if (c.text === '' || c.text.includes('\n')) continue;
    if (c.replace === 'word') {
      if (word !== '' && c.text.startsWith(word) && c.text.length > word.length && (c.kind !== 'flag' || word.startsWith('-'))) {
        return { suffix: c.text.slice(word.length), candidate: c };
      }
    } else if (line.length >= 2 && c.text.startsWith(line) && c.text.length > line.length) {
      return { suffix: c.text.slice(line.length), candidate: c };
    }
  }
  return null;
}

/** History search: the entries whose command holds the query's characters in order. */
export function historyItems(history: readonly HistoryEntry[], query: string): Candidate[] {
  const q = query.trim().toLowerCase();
  const out: Candidate[] = [];
  for (const e of history) {
    if (out.length >= 60) break;
    if (!isSubsequence(q, e.cmd.toLowerCase())) continue;
    out.push({ text: e.cmd, kind: 'history', desc: e.count > 1 ? `${e.count} 次` : '', replace: 'line', score: 0 });
  }
  return out;
}

// Acceptance types a candidate into the shell, so a name carrying a control character (a
// line break would run what follows it) is never offered.
const CONTROL = /[\x00-\x1f\x7f]/;

/** Candidates from a remote completion answer. */
export function remoteCandidates(answer: readonly unknown[]): Candidate[] {
  const texts = answer.filter((s): s is string => typeof s === 'string' && s !== '' && !CONTROL.test(s));
  return texts.map((s) => {
    const path = s.includes('/');
    return {
      text: s,
      kind: path ? 'path' : 'command',
      desc: s.endsWith('/') ? '目录' : path ? '' : '远端命令',
      replace: 'word',
      score: 0,
    };
  });
}

/** Number of UTF-8 bytes of the first `cursor` characters of `line`. */
export function utf8Offset(line: string, cursor: number): number {
  return new TextEncoder().encode(line.slice(0, cursor)).length;
}
