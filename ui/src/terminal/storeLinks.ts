// The terminal's calls into the stores of other areas (command history, system summary,
// file view), in one place.
import type { HistoryEntry } from '../client/types';
import { useHistoryCache } from '../state/history';
import { useInspect } from '../state/inspect';

interface HistoryOps {
  byScope: Record<string, HistoryEntry[]>;
  entries?(scope: string): HistoryEntry[];
  add?(scope: string, cmd: string): void;
}

/** The scope's remembered commands, newest first. */
export function historyEntries(scope: string): HistoryEntry[] {
  const h = useHistoryCache.getState() as unknown as HistoryOps;
  if (typeof h.entries === 'function') return h.entries(scope);
  return h.byScope[scope] ?? [];
}

export function recordHistory(scope: string, cmd: string): void {
  const h = useHistoryCache.getState() as unknown as HistoryOps;
  h.add?.(scope, cmd);
}

/** Opens or closes the session-information panel. */
export function toggleInspector(): void {
  const s = useInspect.getState() as unknown as { open: boolean; toggle?: () => void };
  if (typeof s.toggle === 'function') s.toggle();
  else useInspect.setState({ open: !s.open });
}

/** The number of UTF-8 bytes of a text. */
export function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}
