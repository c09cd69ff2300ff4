// Interface preferences that survive a restart (`UiPrefs`), kept in browser storage under
// "vornet.ui.v2" as {"state": {...}, "version": 0}.
// Stored values are checked when read: a value of the wrong type or out of range takes its
// default, so a hand-edited or damaged entry can never give, say, a NaN font size. Keys the
// page does not know are kept and written back. Nothing is written at start; every later
// change writes the whole set.
import { create } from 'zustand';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';
import { localStore, type SafeStorage } from './storage';

export type ThemePref = 'system' | 'light' | 'dark';

export interface PrefsData {
  theme: ThemePref;
  fontSize: number;
  highlight: boolean;
  cursorBlink: boolean;
  sidebarWidth: number;
  completion: boolean;
  historyRecord: boolean;
}

export interface PrefsOps {
  setTheme(theme: ThemePref): void;
  setFontSize(n: number): void;
  bumpFont(delta: number): void;
  setHighlight(on: boolean): void;
  setCursorBlink(on: boolean): void;
  setSidebarWidth(n: number): void;
  setCompletion(on: boolean): void;
  setHistoryRecord(on: boolean): void;
}

export type UiPrefs = PrefsData & PrefsOps;

export const PREFS_KEY = 'vornet.ui.v2';
export const FONT_MIN = 9;
export const FONT_MAX = 24;
export const SIDEBAR_MIN = 208;
export const SIDEBAR_MAX = 420;

export const DEFAULT_PREFS: PrefsData = {
  theme: 'system',
  fontSize: 13,
  highlight: true,
  cursorBlink: true,
  sidebarWidth: 268,
  completion: true,
  historyRecord: true,
};

const THEMES: readonly string[] = ['system', 'light', 'dark'];
const inRange = (min: number, max: number) => (v: unknown) =>
  typeof v === 'number' && Number.isFinite(v) && v >= min && v <= max;
const isBool = (v: unknown) => typeof v === 'boolean';

const VALID: Record<keyof PrefsData, (v: unknown) => boolean> = {
  theme: (v) => typeof v === 'string' && THEMES.includes(v),
  // the setters only ever store whole sizes
  fontSize: (v) => inRange(FONT_MIN, FONT_MAX)(v) && Number.isInteger(v),
  highlight: isBool,
  cursorBlink: isBool,
  sidebarWidth: inRange(SIDEBAR_MIN, SIDEBAR_MAX),
  completion: isBool,
  historyRecord: isBool,
};

const OPS: readonly string[] = [
  'setTheme', 'setFontSize', 'bumpFont', 'setHighlight', 'setCursorBlink', 'setSidebarWidth',
  'setCompletion', 'setHistoryRecord',
];

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * Reads a stored "vornet.ui.v2" text into the fields that replace the defaults; null when the
 * text is missing, not JSON, or of another version. Invalid known values are dropped (their
 * defaults stay); unknown keys are kept, except ones that would shadow the store's operations.
 */
export function readStoredPrefs(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(parsed)) return null;
  if (typeof parsed.version === 'number' && parsed.version !== 0) return null;
  if (!isRecord(parsed.state)) return null;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(parsed.state)) {
    if (OPS.includes(key) || key === '__proto__') continue;
    const check = (VALID as Record<string, (v: unknown) => boolean>)[key];
    if (check && !check(value)) continue;
    out[key] = value;
  }
  return out;
}

export const clampFont = (n: number) => Math.min(FONT_MAX, Math.max(FONT_MIN, Math.round(n)));
export const clampSidebar = (n: number) => Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, n));

function prefsStorage(store: SafeStorage): PersistStorage<Record<string, unknown>> {
  return {
    getItem(name) {
      const state = readStoredPrefs(store.get(name));
      return state ? { state, version: 0 } : null;
    },
    setItem(name, value: StorageValue<Record<string, unknown>>) {
      store.set(name, JSON.stringify({ state: value.state, version: 0 }));
    },
    removeItem(name) {
      store.remove(name);
    },
  };
}

/** Every data field of the store (known and kept unknown ones), without the operations. */
function dataOf(state: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(state)) if (typeof v !== 'function') out[k] = v;
  return out;
}

export function createPrefsStore(store: SafeStorage = localStore) {
  return create<UiPrefs>()(
    persist(
      (set, get) => ({
        ...DEFAULT_PREFS,
        setTheme: (theme) => {
          if (THEMES.includes(theme)) set({ theme });
        },
        setFontSize: (n) => {
          if (typeof n === 'number' && Number.isFinite(n)) set({ fontSize: clampFont(n) });
        },
        bumpFont: (delta) => get().setFontSize(get().fontSize + delta),
        setHighlight: (on) => set({ highlight: !!on }),
        setCursorBlink: (on) => set({ cursorBlink: !!on }),
        setSidebarWidth: (n) => {
          if (typeof n === 'number' && Number.isFinite(n)) set({ sidebarWidth: clampSidebar(n) });
        },
        setCompletion: (on) => set({ completion: !!on }),
        setHistoryRecord: (on) => set({ historyRecord: !!on }),
      }),
      {
        name: PREFS_KEY,
        version: 0,
        storage: prefsStorage(store),
        partialize: (s) => dataOf(s as unknown as Record<string, unknown>),
      },
    ),
  );
}

export const useUiPrefs = createPrefsStore();
