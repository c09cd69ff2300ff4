// Rules about remembered commands used by completion: how a history entry scores and its age
// as text (which entered lines are recorded is lineRecord's rule).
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
