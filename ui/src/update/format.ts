// Texts and figures of the update dialog: the installer's file name, the download
// percentage, the release date and the update source's host. Pure functions, no DOM.
import type { UpdateStatus } from '../client/types';

/** The installer name used when the address does not end in one. */
export const defaultInstallerName = (latest: string) => `Pelko_${latest}_x64-setup.exe`;

/**
 * The installer's file name from its address: the last path piece before any "?",
 * percent-decoded; the default name when that piece is empty. Throws the decoder's error
 * (a URIError) on a malformed escape.
 */
export function installerFileName(url: string, latest: string): string {
  const path = url.split('?', 1)[0];
  const last = path.slice(path.lastIndexOf('/') + 1);
  if (last === '') return defaultInstallerName(latest);
  const name = decodeURIComponent(last);
  return name === '' ? defaultInstallerName(latest) : name;
}

/** Whole percent of the download, 0 while the size is unknown, never above 100. */
export function downloadPercent(done: number, total: number): number {
  if (!(total > 0) || !Number.isFinite(done)) return 0;
  return Math.max(0, Math.min(100, Math.round((done / total) * 100)));
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** "2025-03-07 09:05" in local time; "" for ""; a text that is no date stays as it is. */
export function releaseDateText(pubDate: string): string {
  if (!pubDate) return '';
  const at = new Date(pubDate);
  if (Number.isNaN(at.getTime())) return pubDate;
  return (
    `${at.getFullYear()}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())} ` +
    `${pad2(at.getHours())}:${pad2(at.getMinutes())}`
  );
}

/** The update source's host (with its port when the address names one), or "". */
export function sourceHost(info: Pick<UpdateStatus, 'source'> | null): string {
  if (!info || typeof info.source !== 'string') return '';
  try {
    return new URL(info.source).host;
  } catch {
    return '';
  }
}
