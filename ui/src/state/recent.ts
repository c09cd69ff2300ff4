// Ids of recently connected profiles, most recent first, at most 12, in "vornet.recent.v1".
import { localStore, type SafeStorage } from './storage';

export const RECENT_KEY = 'vornet.recent.v1';
export const RECENT_MAX = 12;

export function readRecent(store: SafeStorage = localStore): string[] {
  const text = store.get(RECENT_KEY);
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export function rememberRecent(id: string, store: SafeStorage = localStore): void {
  if (!id) return;
  const list = [id, ...readRecent(store).filter((x) => x !== id)].slice(0, RECENT_MAX);
  store.set(RECENT_KEY, JSON.stringify(list));
}
