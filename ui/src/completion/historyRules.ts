// Rules about remembered commands used by completion: how a history entry scores, its age
// as text, and how a typed command is read back from a terminal row behind its prompt.
// Which commands are kept out of the history is the store's rule alone (`history_add`
// answers whether it kept one); the page's cache follows that answer.
import type { HistoryEntry } from '../client/types';

const DAY = 86_400_000;

/** 0 to 30: recency (up to 14 over two weeks) plus frequency (up to 16). */
export function historyScore(entry: HistoryEntry, now: number): number {
  const days = Math.max(0, (now - entry.at) / DAY);
  const recency = Math.max(0, 14 - Math.min(14, days));
  const frequency = Math.min(16, 6 * Math.log2(1 + entry.count));
  return recency + frequency;
}

/** "刚刚", "N 分钟前", "N 小时前" or "N 天前". */
export function ageText(entry: HistoryEntry, now: number): string {
  const secs = Math.max(0, (now - entry.at) / 1000);
  if (secs < 60) return '刚刚';
  if (secs < 3600) return `${Math.floor(secs / 60)} 分钟前`;
  if (secs < 86400) return `${Math.floor(secs / 3600)} 小时前`;
  return `${Math.floor(secs / 86400)} 天前`;
}

const PROMPT_END = /[$#%❯>]\s/u;

/**
 * The command on a terminal row (read up to the cursor), its prompt removed. Whitespace
 * typed before the command is kept, so that a command typed with a leading space is still
 * recognised as one the user did not want recorded.
 */
export function stripPrompt(row: string): string {
  const text = row.replace(/\s+$/, '');
  if (text === '') return '';
  const m = PROMPT_END.exec(text);
  if (!m) return text;
  const prefix = text.slice(0, m.index);
  const short = [...prefix].length <= 2;
  if (prefix === '' || short || /[@:~\]$#%]$/.test(prefix) || /[@:]/.test(prefix)) {
    return text.slice(m.index + m[0].length);
  }
  return text.trim();
}
