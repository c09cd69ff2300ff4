// The system summary of each session (`InspectState`) and whether the side panel is open.
import { create } from 'zustand';
import type { SysInfo } from '../client/types';

export interface InspectState {
  open: boolean;
  data: Record<string, SysInfo>;
  loading: Record<string, boolean>;
  error: Record<string, string>;
  /** Asks the session's server for its summary. */
  fetch(id: string): Promise<void>;
  /** Drops what is kept for a session that has gone. */
  forget(id: string): void;
}

export const useInspect = create<InspectState>()(() => ({
  open: false,
  data: {},
  loading: {},
  error: {},
  async fetch() {},
  forget() {},
}));
