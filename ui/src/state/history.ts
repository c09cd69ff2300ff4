// The command history of each scope ("user@host:port") as the page keeps it (`HistoryCache`).
import { create } from 'zustand';
import type { HistoryEntry } from '../client/types';

export interface HistoryCache {
  byScope: Record<string, HistoryEntry[]>;
  loaded: Record<string, boolean>;
  /** Loads the scope's entries once. */
  load(scope: string): Promise<void>;
}

export const useHistoryCache = create<HistoryCache>()(() => ({
  byScope: {},
  loaded: {},
  async load() {},
}));
