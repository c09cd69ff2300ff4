// Stores of the page's later areas (command history, inspector, file view). They exist from
// the start so the frame and the debug hooks can rely on them; each area adds its operations.
import { create } from 'zustand';
import type { HistoryEntry, SysInfo } from '../client/types';

export interface HistoryCache {
  byScope: Record<string, HistoryEntry[]>;
  loaded: Record<string, boolean>;
}
export const useHistoryCache = create<HistoryCache>()(() => ({ byScope: {}, loaded: {} }));

export interface InspectState {
  open: boolean;
  data: Record<string, SysInfo>;
  loading: Record<string, boolean>;
  error: Record<string, string>;
}
export const useInspect = create<InspectState>()(() => ({ open: false, data: {}, loading: {}, error: {} }));

export interface FilesState {
  pane: 'info' | 'files';
  wide: boolean;
}
export const useFiles = create<FilesState>()(() => ({ pane: 'info', wide: false }));
