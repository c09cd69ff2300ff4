// State of self-update as the page sees it. This holds what the frame and the settings panel
// use (the version, the checks and their phase); the update dialog builds on it.
import { create } from 'zustand';
import { backend } from '../client/backend';
import { failureText } from '../client/bridge';
import type { UpdateStatus } from '../client/types';

export type UpdatePhase = 'idle' | 'checking' | 'latest' | 'available' | 'downloading' | 'installing' | 'error';

export interface UpdateState {
  open: boolean;
  phase: UpdatePhase;
  info: UpdateStatus | null;
  error: string | null;
  done: number;
  total: number;
  version: string;
  loadVersion(): Promise<void>;
  checkNow(): Promise<void>;
  checkSilently(): Promise<void>;
  close(): void;
}

const busy = (p: UpdatePhase) => p === 'downloading' || p === 'installing';

export const useUpdate = create<UpdateState>()((set, get) => ({
  open: false,
  phase: 'idle',
  info: null,
  error: null,
  done: 0,
  total: 0,
  version: '',
  async loadVersion() {
    try {
      set({ version: await backend.appVersion() });
    } catch {
      /* the version stays unknown */
    }
  },
  async checkNow() {
    set({ open: true, phase: 'checking', error: null, done: 0, total: 0 });
    try {
      const info = await backend.updateCheck(null);
      set({ info, phase: info.available ? 'available' : 'latest' });
    } catch (err) {
      set({ phase: 'error', error: failureText(err) });
    }
  },
  async checkSilently() {
    if (busy(get().phase)) return;
    try {
      const info = await backend.updateCheck(null);
      if (info?.available === true) set({ open: true, phase: 'available', info });
    } catch {
      /* a silent check shows nothing */
    }
  },
  close() {
    if (busy(get().phase)) return;
    set({ open: false, phase: 'idle', error: null, info: null });
  },
}));
