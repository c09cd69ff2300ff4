// The command history of each scope ("user@host:port") as the page keeps it (`HistoryCache`).
// A scope is loaded once from the back end (its own entries, then the newest of all scopes);
// after that it changes only through this page's add / clear / remove, each of which also
// tells the back end without waiting. Failures of those calls are ignored.
import { create } from 'zustand';
import { backend } from '../client/backend';
import type { HistoryEntry } from '../client/types';
import { keepCommand } from '../completion/historyRules';

/** At most this many entries are kept per scope on the page. */
export const SCOPE_MAX = 500;
const LOAD_LIMIT = 300;

export interface HistoryCache {
  byScope: Record<string, HistoryEntry[]>;
  loaded: Record<string, boolean>;
  /** Loads the scope's entries once (again when `force` is set). */
  load(scope: string, force?: boolean): Promise<void>;
  add(scope: string, cmd: string): void;
  clear(scope: string): void;
  remove(scope: string, cmd: string): void;
  entries(scope: string): HistoryEntry[];
}

const EMPTY: HistoryEntry[] = [];

async function list(scope: string | null): Promise<HistoryEntry[]> {
  try {
    const got = await backend.historyList(scope, LOAD_LIMIT);
    return Array.isArray(got) ? got : [];
  } catch {
    return [];
  }
}

export const useHistoryCache = create<HistoryCache>()((set, get) => ({
  byScope: {},
  loaded: {},

  async load(scope, force = false) {
    if (!scope || (get().loaded[scope] && !force)) return;
    set((s) => ({ loaded: { ...s.loaded, [scope]: true } }));
    const [own, all] = await Promise.all([list(scope), list(null)]);
    const seen = new Set(own.map((e) => e.cmd));
    const merged = own.concat(all.filter((e) => !seen.has(e.cmd)));
    set((s) => ({ byScope: { ...s.byScope, [scope]: merged } }));
  },

  add(scope, cmd) {
    if (!scope || !keepCommand(cmd)) return;
    const now = Date.now();
    const old = get().byScope[scope] ?? EMPTY;
    const had = old.find((e) => e.cmd === cmd);
    const first: HistoryEntry = had ? { ...had, at: now, count: had.count + 1 } : { cmd, scope, at: now, count: 1 };
    const next = [first, ...old.filter((e) => e.cmd !== cmd)].slice(0, SCOPE_MAX);
    set((s) => ({ byScope: { ...s.byScope, [scope]: next } }));
    backend.historyAdd(scope, cmd).catch(() => undefined);
  },

  clear(scope) {
    set((s) => ({ byScope: { ...s.byScope, [scope]: [] } }));
    backend.historyClear(scope).catch(() => undefined);
  },

  remove(scope, cmd) {
    set((s) => ({ byScope: { ...s.byScope, [scope]: (s.byScope[scope] ?? EMPTY).filter((e) => e.cmd !== cmd) } }));
    backend.historyDelete(scope, cmd).catch(() => undefined);
  },

  entries(scope) {
    return get().byScope[scope] ?? EMPTY;
  },
}));
