// Texts of the file lists: sizes ("512B", "4K", "1.5M", "2.25G"), modification times,
// permission strings and the row tooltip.
import type { PaneEntry } from '../state/files';
import { visibleText } from '../util/shownText';

const K = 1024;
const M = K * 1024;
const G = M * 1024;

export function sizeText(bytes: number): string {
  const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (n < K) return `${Math.round(n)}B`;
  if (n < M) return `${Math.round(n / K)}K`;
  if (n < G) return `${(n / M).toFixed(1)}M`;
  return `${(n / G).toFixed(2)}G`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "05-01 09:07" in the current year, "2023-11-30" otherwise (local time). */
export function timeText(unixSecs: number, now: Date = new Date()): string {
  const d = new Date(unixSecs * 1000);
  if (d.getFullYear() === now.getFullYear()) {
    return `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
  }
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** The shown permission text ("drwxr-xr-x"), or "" when the entry has none. */
export function permText(entry: Pick<PaneEntry, 'perms' | 'isDir' | 'isSymlink'>): string {
  const p = entry.perms;
  if (!p) return '';
  if (p.length >= 10) return p;
  return (entry.isSymlink ? 'l' : entry.isDir ? 'd' : '-') + p;
}

/** Whether a shown permission text lets everybody write. */
export function worldWritable(text: string): boolean {
  return text.length >= 10 && text[8] === 'w';
}

export function entryTooltip(entry: PaneEntry, now?: Date): string {
  const perms = permText(entry);
  return [
    visibleText(entry.name),
    visibleText(entry.path),
    entry.isDir ? '目录' : `文件 · ${sizeText(entry.size)}`,
    perms ? `权限 ${perms}` : '',
    entry.mtime !== 0 ? `修改于 ${timeText(entry.mtime, now)}` : '',
  ]
    .filter((line) => line !== '')
    .join('\n');
}
