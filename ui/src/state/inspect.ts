// The system summary of each session (`InspectState`) and whether the side panel is open.
// One request per session at a time; a summary once fetched is kept until the tab closes.
import { create } from 'zustand';
import { backend } from '../client/backend';
import { failureText } from '../client/bridge';
import type { SysInfo } from '../client/types';
import { onTabClosed } from './shell';

export interface InspectState {
  open: boolean;
  data: Record<string, SysInfo>;
  loading: Record<string, boolean>;
  error: Record<string, string>;
  toggle(): void;
  setOpen(open: boolean): void;
  /** Asks the session's server for its summary (again, when `force`). */
  fetch(id: string, force?: boolean): Promise<void>;
  /** Drops what is kept for a session that has gone. */
  forget(id: string): void;
}

const without = <T,>(map: Record<string, T>, id: string): Record<string, T> => {
  if (!(id in map)) return map;
  const next = { ...map };
  delete next[id];
  return next;
};

export const useInspect = create<InspectState>()((set, get) => {
  // Bumped by `forget`, so an answer that arrives after its tab closed is not kept.
  const generation = new Map<string, number>();
  onTabClosed((id) => get().forget(id));

  return {
    open: false,
    data: {},
    loading: {},
    error: {},
    toggle() {
      set((s) => ({ open: !s.open }));
    },
    setOpen(open) {
      set({ open });
    },
    async fetch(id, force = false) {
      const s = get();
      if (!id || s.loading[id]) return;
      if (!force && s.data[id]) return;
      const gen = generation.get(id) ?? 0;
      const current = () => (generation.get(id) ?? 0) === gen;
      set((st) => ({ loading: { ...st.loading, [id]: true }, error: { ...st.error, [id]: '' } }));
      try {
        const info = await backend.sessionSysinfo(id);
        if (current()) set((st) => ({ data: { ...st.data, [id]: info } }));
      } catch (err) {
        if (current()) set((st) => ({ error: { ...st.error, [id]: failureText(err) } }));
      } finally {
        set((st) => ({ loading: { ...st.loading, [id]: false } }));
      }
    },
    forget(id) {
      generation.set(id, (generation.get(id) ?? 0) + 1);
      set((s) => ({ data: without(s.data, id), error: without(s.error, id) }));
    },
  };
});
