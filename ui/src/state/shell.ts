// The tabs, the saved profiles and the connection dialog (`ShellState`). This holds the parts
// the window frame uses; opening sessions into tabs builds on it.
import { create } from 'zustand';
import { backend } from '../client/backend';
import type { ProfileView } from '../client/types';

export type TabStatus = 'connecting' | 'connected' | 'closed' | 'error';

export interface Tab {
  id: string;
  profileId?: string;
  title: string;
  host: string;
  port: number;
  user: string;
  status: TabStatus;
  cols: number;
  rows: number;
  connectedAt?: number;
  hostKey?: string;
  hostKeyNew?: boolean;
  error?: string;
  cwd?: string;
}

export type DialogPreset = ProfileView | { host?: string; user?: string; port?: number; group?: string };

export interface ShellState {
  tabs: Tab[];
  activeId: string | null;
  profiles: ProfileView[];
  loaded: boolean;
  dialogOpen: boolean;
  dialogPreset: DialogPreset | null;
  paneSizes: Record<string, { cols: number; rows: number }>;
  refreshProfiles(): Promise<void>;
  openDialog(preset?: DialogPreset | null): void;
  closeDialog(): void;
  closeTab(id: string): void;
  setActive(id: string): void;
  patchTab(id: string, fields: Partial<Tab>): void;
}

export const useShell = create<ShellState>()((set, get) => ({
  tabs: [],
  activeId: null,
  profiles: [],
  loaded: false,
  dialogOpen: false,
  dialogPreset: null,
  paneSizes: {},
  async refreshProfiles() {
    try {
      const profiles = await backend.profiles();
      set({ profiles: Array.isArray(profiles) ? profiles : [], loaded: true });
    } catch (err) {
      console.error('[profiles] 读取失败', err);
      set({ loaded: true });
    }
  },
  openDialog(preset = null) {
    set({ dialogOpen: true, dialogPreset: preset ?? null });
  },
  closeDialog() {
    set({ dialogOpen: false, dialogPreset: null });
  },
  closeTab(id) {
    const { tabs, activeId, paneSizes } = get();
    const index = tabs.findIndex((t) => t.id === id);
    if (index < 0) return;
    const tab = tabs[index];
    if (tab.status === 'connected' || tab.status === 'connecting') {
      backend.sessionClose(id).catch(() => undefined);
    }
    const rest = tabs.filter((t) => t.id !== id);
    let nextActive = activeId;
    if (activeId === id) nextActive = rest.length === 0 ? null : rest[Math.min(index, rest.length - 1)].id;
    const sizes = { ...paneSizes };
    delete sizes[id];
    set({ tabs: rest, activeId: nextActive, paneSizes: sizes });
  },
  setActive(id) {
    if (get().activeId !== id) set({ activeId: id });
  },
  patchTab(id, fields) {
    const tabs = get().tabs;
    if (!tabs.some((t) => t.id === id)) return;
    set({ tabs: tabs.map((t) => (t.id === id ? { ...t, ...fields } : t)) });
  },
}));
