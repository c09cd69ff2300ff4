import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../client/types';
import { COMMANDS, FLAGS, SNIPPETS, SUBCOMMANDS } from './catalog';
import { ageText, historyScore } from './historyRules';
import { historyItems, pickGhost, rank, remoteCandidates, utf8Offset, wantsRemote, type Candidate } from './ranking';

const NOW = 1_700_000_000_000;
const DAY = 86_400_000;
const entry = (cmd: string, ageMs = 0, count = 1): HistoryEntry => ({ cmd, scope: 'u@h:22', at: NOW - ageMs, count });
const r = (line: string, history: HistoryEntry[] = [], cursor = line.length) =>
  rank({ line, cursor, history, enabled: true, now: NOW }, 30);
const brief = (cs: Candidate[]) => cs.map((c) => [c.text, c.kind, c.replace, Math.round(c.score * 10) / 10]);

describe('tables', () => {
  it('have the documented sizes', () => {
    expect(COMMANDS).toHaveLength(141);
    expect(new Set(COMMANDS.map(([n]) => n)).size).toBe(141);
    expect(Object.values(SUBCOMMANDS).flat()).toHaveLength(99);
    expect(Object.keys(SUBCOMMANDS)).toHaveLength(10);
    expect(Object.values(FLAGS).flat()).toHaveLength(84);
    expect(Object.keys(FLAGS)).toHaveLength(15);
    expect(SNIPPETS).toHaveLength(10);
  });
});

describe('history rules', () => {
  it.each([
    [0, 1, 20],
    [0, 7, 30],
    [14 * DAY, 1, 6],
    [30 * DAY, 1, 6],
    [DAY, 1, 19],
    [-5000, 1, 20],
  ])('score of an entry %i ms old used %i times is %f', (age, count, score) => {
    expect(historyScore(entry('x', age, count), NOW)).toBeCloseTo(score, 9);
  });

  it.each([
    [59, '刚刚'],
    [60, '1 分钟前'],
    [3599, '59 分钟前'],
    [3600, '1 小时前'],
    [86399, '23 小时前'],
    [86400, '1 天前'],
    [-3, '刚刚'],
  ])('age text of %i s is %s', (secs, text) => expect(ageText(entry('x', secs * 1000), NOW)).toBe(text));
});

describe('rank', () => {
  it('is empty when switched off', () => {
    expect(rank({ line: 'sy', cursor: 2, history: [], enabled: false }, 30)).toEqual([]);
  });

  it('sy: prefix command first, then subsequence matches, shorter first', () => {
    expect(brief(r('sy'))).toEqual([
      ['systemctl', 'command', 'word', 86],
      ['rsync', 'command', 'word', 48],
      ['history', 'command', 'word', 48],
    ]);
  });

  it('git st: history extending the line, then sub-commands replacing the word', () => {
    const history = [entry('git status', 0, 3), entry('git stash pop', DAY, 1)];
    const got = r('git st', history);
    expect(brief(got)).toEqual([
      ['git status', 'history', 'line', 146],
      ['git stash pop', 'history', 'line', 139],
      ['status', 'sub', 'word', 97],
      ['stash', 'sub', 'word', 94],
      ['stash pop', 'sub', 'word', 93.8],
    ]);
    expect(got[0].desc).toBe('3 次 · 刚刚');
    expect(got[1].desc).toBe('1 天前');
  });

  it('docker and a space: 21 sub-commands ahead of the flags, ps once as a sub-command', () => {
    const got = r('docker ');
    const subs = got.filter((c) => c.kind === 'sub');
    expect(subs).toHaveLength(21);
    expect(subs[0]).toMatchObject({ text: 'ps', score: 97 });
    expect(subs[20].score).toBeCloseTo(93, 9);
    expect(got.slice(0, 21).every((c) => c.kind === 'sub')).toBe(true);
    expect(got.filter((c) => c.text === 'ps')).toHaveLength(1);
    expect(got.slice(21).every((c) => c.kind === 'flag' && c.score === 62)).toBe(true);
    // 13 docker flags, 6 of them equal to a sub-command text
    expect(got).toHaveLength(28);
  });

  it('git commit -: no sub-commands', () => {
    expect(r('git commit -').filter((c) => c.kind === 'sub')).toEqual([]);
  });

  it('git commit and a space: two whole-line replacements', () => {
    expect(brief(r('git commit '))).toEqual([
      ['git commit -m ""', 'sub', 'line', 96.6],
      ['git commit --amend --no-edit', 'sub', 'line', 96.4],
    ]);
  });

  it('tail -: the dash flags; tail f: none', () => {
    expect(brief(r('tail -'))).toEqual([
      ['-f', 'flag', 'word', 96],
      ['-F', 'flag', 'word', 96],
      ['-n', 'flag', 'word', 96],
    ]);
    expect(r('tail f')).toEqual([]);
  });

  it.each(['./sc', '~/x', '/etc/pa', 'ls /etc/pa'])('path word %j: only history extending the line', (line) => {
    const history = [entry(line + 'ss'), entry('ls -l'), entry('systemctl')];
    expect(brief(r(line, history))).toEqual([[line + 'ss', 'history', 'line', 140]]);
  });

  it('empty line: history by score, then snippets in order, cut to 30', () => {
    const history = [entry('b', 2 * DAY), entry('a', 0)];
    const got = r('', history);
    expect(got.slice(0, 2).map((c) => [c.text, c.score])).toEqual([
      ['a', 124],
      ['b', 122],
    ]);
    expect(got.slice(2).map((c) => c.text)).toEqual(SNIPPETS.map(([, cmd]) => cmd));
    const many = Array.from({ length: 31 }, (_, i) => entry(`cmd${i}`, i * 1000));
    const full = r('', many);
    expect(full).toHaveLength(30);
    expect(full.some((c) => c.kind === 'snippet')).toBe(false);
  });

  it('first word of history extends the word', () => {
    const got = r('sys', [entry('systemctl restart nginx')]);
    expect(got[0]).toMatchObject({ text: 'systemctl restart nginx', replace: 'line', score: 140 });
    expect(got[1]).toMatchObject({ text: 'systemctl', kind: 'command', score: 88 });
  });

  it('ties: equal score, shorter first, then locale order', () => {
    const got = r('', [entry('zz'), entry('aa'), entry('b')]);
    expect(got.slice(0, 3).map((c) => c.text)).toEqual(['b', 'aa', 'zz']);
  });

  it('merge keeps the first unless a later one scores strictly higher', () => {
    const got = r('ls', [entry('ls -la')]);
    expect(got.filter((c) => c.text === 'ls -la')).toHaveLength(1);
  });

  it('never offers the word or the line itself', () => {
    expect(r('ls', [entry('ls')]).some((c) => c.text === 'ls')).toBe(false);
  });
});

describe('pickGhost', () => {
  const ghost = (line: string, history: HistoryEntry[] = [], cursor = line.length) =>
    pickGhost(line, cursor, r(line, history, cursor))?.suffix ?? null;
  it.each([
    ['sys', [], 'temctl'],
    ['git st', [entry('git status', 0, 3)], 'atus'],
    ['s', [], 's'], // "ss" and "su" tie at 98; locale order puts "ss" first
    ['ls ', [], null],
    ['', [entry('ls')], null],
    ['g', [entry('git status')], 'h'], // a one-character line takes no whole-line ghost: "gh" wins
    ['tail -', [], 'f'],
  ] as Array<[string, HistoryEntry[], string | null]>)('%j → %j', (line, history, suffix) => {
    expect(ghost(line, history)).toBe(suffix);
  });

  it('no ghost with the cursor left of the end', () => {
    expect(ghost('sys', [], 2)).toBeNull();
  });

  it('a flag needs a word beginning with "-"', () => {
    const c: Candidate = { text: 'aux', kind: 'flag', desc: '', replace: 'word', score: 62 };
    expect(pickGhost('ps a', 4, [c])).toBeNull();
  });

  it('skips multi-line candidates', () => {
    const c: Candidate = { text: 'echo a\necho b', kind: 'history', desc: '', replace: 'line', score: 130 };
    expect(pickGhost('ec', 2, [c])).toBeNull();
  });
});

describe('history items and remote answers', () => {
  const history = [entry('git status', 0, 2), entry('gst'), entry('ls -la'), entry('GIT STASH')];
  it('keeps commands holding the query characters in order, any letter case', () => {
    expect(historyItems(history, 'gst').map((c) => c.text)).toEqual(['git status', 'gst', 'GIT STASH']);
    expect(historyItems(history, ' ').map((c) => c.text)).toHaveLength(4);
    expect(historyItems(history, 'gst')[0]).toMatchObject({ desc: '2 次', kind: 'history', replace: 'line' });
    expect(historyItems(Array.from({ length: 70 }, (_, i) => entry('c' + i)), '')).toHaveLength(60);
  });

  it('turns remote answers into candidates', () => {
    expect(remoteCandidates(['etc/', '/etc/passwd', '.bashrc', 'systemctl'])).toEqual([
      { text: 'etc/', kind: 'path', desc: '目录', replace: 'word', score: 0 },
      { text: '/etc/passwd', kind: 'path', desc: '', replace: 'word', score: 0 },
      { text: '.bashrc', kind: 'command', desc: '远端命令', replace: 'word', score: 0 },
      { text: 'systemctl', kind: 'command', desc: '远端命令', replace: 'word', score: 0 },
    ]);
  });

  it('drops answers carrying control characters', () => {
    expect(remoteCandidates(['ok', 'x\nrm -rf ~', 'a\x1b[31m', '', 7]).map((c) => c.text)).toEqual(['ok']);
  });

  it.each([
    ['cd /et', true],
    ['cat ~', true],
    ['cat .b', true],
    ['syst', true],
    ['ls -l', false],
    ['git st', false],
  ])('wantsRemote(%j) = %s', (line, want) => expect(wantsRemote(line, line.length)).toBe(want));

  it('counts the cursor in UTF-8 bytes', () => {
    expect(utf8Offset('cat 你好/x', 6)).toBe(10);
    expect(utf8Offset('ls', 2)).toBe(2);
  });
});
