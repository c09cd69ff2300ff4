// State of self-update as the page sees it: the program version, the visible and the silent
// update check, the installer download with its progress, the launch of the installer and
// the end of the program after it. The update dialog renders this store; the settings panel
// reads `version` and the "checking" phase.
import { create } from 'zustand';
import { backend } from '../client/backend';
import { failureText, listen, type Unlisten } from '../client/bridge';
import type { UpdateProgress, UpdateStatus } from '../client/types';
import { installerFileName } from '../update/format';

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
  downloadAndInstall(): Promise<void>;
  close(): void;
}

/** How long after the installer started the program ends. */
export const QUIT_DELAY_MS = 500;

export const isBusy = (p: UpdatePhase) => p === 'downloading' || p === 'installing';

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export const useUpdate = create<UpdateState>()((set, get) => {
  // The one page-wide subscription to "update:progress", held only while a download runs.
  let progress: Promise<Unlisten> | null = null;
  // Each visible check gets a number; only the latest one's answer is taken.
  let checkSeq = 0;

  const subscribeProgress = () => {
    progress ??= listen<UpdateProgress>('update:progress', (e) => {
      if (get().phase !== 'downloading') return;
      set({ done: num(e.payload?.done), total: num(e.payload?.total) });
    }).catch((err: unknown) => {
      progress = null;
      throw err;
    });
    return progress;
  };
  const unsubscribeProgress = () => {
    const held = progress;
    progress = null;
    held?.then((stop) => stop(), () => undefined);
  };

  return {
    open: false,
    phase: 'idle',
    info: null,
    error: null,
    done: 0,
    total: 0,
    version: '',

    async loadVersion() {
      try {
        const version = await backend.appVersion();
        if (typeof version === 'string') set({ version });
      } catch {
        /* the version stays unknown */
      }
    },

    async checkNow() {
      // A running download is never replaced by a check.
      if (isBusy(get().phase)) return;
      const seq = ++checkSeq;
      set({ open: true, phase: 'checking', error: null, done: 0, total: 0 });
      // The answer counts only while this check is still the one the dialog waits for.
      const current = () => seq === checkSeq && get().phase === 'checking';
      try {
        const info = await backend.updateCheck(null);
        if (current()) set({ info, phase: info?.available === true ? 'available' : 'latest' });
      } catch (err) {
        if (current()) set({ phase: 'error', error: failureText(err) });
      }
    },

    async checkSilently() {
      if (isBusy(get().phase)) return;
      try {
        const info = await backend.updateCheck(null);
        // A download started meanwhile keeps its dialog.
        if (info?.available === true && !isBusy(get().phase)) set({ open: true, phase: 'available', info });
      } catch {
        /* a silent check shows nothing */
      }
    },

    async downloadAndInstall() {
      const info = get().info;
      if (!info || isBusy(get().phase)) return;
      set({ phase: 'downloading', done: 0, total: num(info.size), error: null });
      let path: string;
      try {
        await subscribeProgress();
        const name = installerFileName(info.url, info.latest);
        path = await backend.updateDownload(info.url, name, info.sha256);
        unsubscribeProgress();
        set({ phase: 'installing' });
        await backend.updateInstall(path);
      } catch (err) {
        unsubscribeProgress();
        set({ phase: 'error', error: failureText(err) });
        return;
      }
      // The installer runs; it replaces the program, which ends shortly after.
      setTimeout(() => {
        backend.appQuit().catch(() => undefined);
      }, QUIT_DELAY_MS);
    },

    close() {
      if (isBusy(get().phase)) return;
      set({ open: false, phase: 'idle', error: null, info: null });
    },
  };
});
