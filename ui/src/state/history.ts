// The command history of each scope ("user@host:port") as the page keeps it (`HistoryCache`).
// A scope is loaded once from the back end (its own entries, then the newest of all scopes);
// after that it changes only through this page's add / clear / remove. Which command is
// remembered is the store's decision: `add` hands the command over and puts it into the
// list only once the store answered that it kept it, so the list never shows a command the
// store refused (a password on the command line, a line too long). `clear` and `remove`
// change the list at once and tell the back end without waiting. Failures are ignored.
import { create } from 'zustand';
import { backend } from '../client/backend';
import type { HistoryEntry } from '../client/types';

/** At most this many entries are kept per scope on the page. */
export const SCOPE_MAX = 500;
const LOAD_LIMIT = 300;

export interface HistoryCache {
  byScope: Record<string, HistoryEntry[]>;
  loaded: Record<string, boolean>;
  /** Loads the scope's entries once (again when `force` is set). */
  load(scope: string, force?: boolean): Promise<void>;
  /** Records a command; settles once the store's answer was applied. */
  add(scope: string, cmd: string): Promise<void>;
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

export const useHistoryCache = create<HistoryCache>()((set, get) => {
  // Bumped by `clear` (for a scope) and `remove` (for one command of a scope): the store's
  // answer to an `add` sent before them must not bring the command back onto the page.
  const forgets = new Map<string, number>();
  const forgetKey = (scope: string, cmd?: string) => JSON.stringify(cmd === undefined ? [scope] : [scope, cmd]);
  const forgetMark = (scope: string, cmd: string) => `${forgets.get(forgetKey(scope)) ?? 0}/${forgets.get(forgetKey(scope, cmd)) ?? 0}`;
  const forget = (key: string) => forgets.set(key, (forgets.get(key) ?? 0) + 1);

  return {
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

    async add(scope, cmd) {
      if (!scope || !cmd) return;
      const mark = forgetMark(scope, cmd);
      let kept: unknown;
      try {
        kept = await backend.historyAdd(scope, cmd);
      } catch {
        return;
      }
      if (kept !== true || forgetMark(scope, cmd) !== mark) return;
      const now = Date.now();
      const old = get().byScope[scope] ?? EMPTY;
      const had = old.find((e) => e.cmd === cmd);
      const first: HistoryEntry = had ? { ...had, at: now, count: had.count + 1 } : { cmd, scope, at: now, count: 1 };
      const next = [first, ...old.filter((e) => e.cmd !== cmd)].slice(0, SCOPE_MAX);
      set((s) => ({ byScope: { ...s.byScope, [scope]: next } }));
    },

    clear(scope) {
      forget(forgetKey(scope));
      set((s) => ({ byScope: { ...s.byScope, [scope]: [] } }));
      backend.historyClear(scope).catch(() => undefined);
    },

    remove(scope, cmd) {
      forget(forgetKey(scope, cmd));
      set((s) => ({ byScope: { ...s.byScope, [scope]: (s.byScope[scope] ?? EMPTY).filter((e) => e.cmd !== cmd) } }));
      backend.historyDelete(scope, cmd).catch(() => undefined);
    },

    entries(scope) {
      return get().byScope[scope] ?? EMPTY;
    },
  };
});
