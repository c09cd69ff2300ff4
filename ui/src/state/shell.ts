// The tabs, the saved profiles and the connection dialog (`ShellState`). One tab is one
// back-end session under an id the page makes; `connect` opens a tab and its session,
// `connectProfile` opens a saved profile (or its dialog when something is missing),
// `reconnect` opens a closed or failed tab again with the credentials it was opened with.
// The terminal pane applies the session's state and error events to its tab (`patchTab`)
// and reports its size (`setPaneSize`). What the user closes goes through `requestClose` and
// `requestQuit`, which ask first (`closeAsk`) while a session is connected.
//
// What a tab needs beyond its record lives in the store and ends with the tab: the request
// it was opened with (credentials included, for reconnecting) and the size its session was
// opened at. Stores of per-session state follow the closing of tabs through `onTabClosed`.
import { create } from 'zustand';
import { backend } from '../client/backend';
import { openRequest } from '../client/openRequest';
import { sessionBus } from '../client/sessionBus';
import type { ConnectRequest, ProfileView, SessionInfo } from '../client/types';
import { DEFAULT_PANE_SIZE, PaneSizeHandshake } from './paneSize';
import { rememberRecent } from './recent';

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

export const STATUS_LABEL: Record<TabStatus, string> = {
  connecting: '连接中',
  connected: '已连接',
  closed: '已断开',
  error: '连接失败',
};

/** A close the user asked for that waits for a confirmation: one tab, or the whole program. */
export type CloseAsk = { kind: 'tab'; id: string } | { kind: 'quit' };

/** The failure text of a password the server refused. */
export const PASSWORD_REFUSED = '用户名或密码错误';
/** The failure texts of a key file that needs a passphrase: none was given, or it did not open the key. */
export const PASSPHRASE_MISSING = '私钥需要口令但未提供';
export const PASSPHRASE_WRONG = '私钥口令错误';

/** The secret a login asks for: the password, or the passphrase of the key file. */
export type SecretKind = 'password' | 'passphrase';

export type DialogPreset = ProfileView | { host?: string; user?: string; port?: number; group?: string };

export interface ShellState {
  tabs: Tab[];
  activeId: string | null;
  profiles: ProfileView[];
  loaded: boolean;
  dialogOpen: boolean;
  dialogPreset: DialogPreset | null;
  paneSizes: Record<string, { cols: number; rows: number }>;
  closeAsk: CloseAsk | null;
  refreshProfiles(): Promise<void>;
  openDialog(preset?: DialogPreset | null): void;
  closeDialog(): void;
  connect(req: ConnectRequest): Promise<void>;
  connectProfile(profile: ProfileView): Promise<void>;
  reconnect(id: string): void;
  /** Reconnects with a new password, or key passphrase, in place of the one the tab was opened with. */
  reconnectWithSecret(id: string, secret: string): void;
  /**
   * What reconnecting the tab must ask for first: the password when the server refused it,
   * the passphrase when the key file needs one and none was given or it did not open the key;
   * null when the tab can reconnect as it was opened.
   */
  secretNeeded(id: string): SecretKind | null;
  closeTab(id: string): void;
  /** The user closes a tab: at once unless its session is connected, then after `confirmClose`. */
  requestClose(id: string): void;
  /** The user closes the program: at once unless a session is connected, then after `confirmClose`. */
  requestQuit(): void;
  /** Carries out a close that was asked for (the dialog hands over the one it showed). */
  confirmClose(ask: CloseAsk): void;
  cancelClose(): void;
  setActive(id: string): void;
  patchTab(id: string, fields: Partial<Tab>): void;
  setPaneSize(id: string, cols: number, rows: number): void;
}

/** "s_", the time in base 36, "_", five random base-36 characters. */
export function sessionId(now = Date.now(), random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return `s_${now.toString(36)}_${tail}`;
}

/**
 * Makes the shell store. `requests` holds the request that opened each tab, credentials
 * included, so that the tab can reconnect without asking again: in memory only, from the
 * tab's opening to its closing.
 */
export function createShellStore(requests = new Map<string, ConnectRequest>()) {
  return create<ShellState>()((set, get) => {
    const tabOf = (id: string) => get().tabs.find((t) => t.id === id);
    const sizes = new PaneSizeHandshake((id) => get().paneSizes[id]);
    // Profiles whose click is still looking up their secret: a second click meanwhile opens nothing.
    const opening = new Set<string>();

    // Opens the session of a tab and applies the answer. A tab closed meanwhile gets nothing,
    // and a session that opened for a tab that is gone is closed again so none is left behind.
    // A "closed" or "error" the session's own events set before the answer came stands.
    async function open(id: string, req: ConnectRequest, cols: number, rows: number): Promise<boolean> {
      sizes.opening(id, { cols, rows });
      try {
        const info = (await backend.sessionOpen(openRequest(id, req, cols, rows))) as SessionInfo;
        const tab = tabOf(id);
        if (!tab || !requests.has(id)) {
          backend.sessionClose(id).catch(() => undefined);
          return false;
        }
        if (tab.status === 'closed' || tab.status === 'error') return false;
        get().patchTab(id, {
          status: 'connected',
          connectedAt: Date.now(),
          hostKey: info?.hostKey,
          hostKeyNew: info?.hostKeyNew,
        });
        const resized = sizes.correction(id);
        if (resized) backend.sessionResize(id, resized.cols, resized.rows).catch(() => undefined);
        return true;
      } catch (err) {
        get().patchTab(id, { status: 'error', error: typeof err === 'string' ? err : String(err) });
        return false;
      }
    }

    return {
      tabs: [],
      activeId: null,
      profiles: [],
      loaded: false,
      dialogOpen: false,
      dialogPreset: null,
      paneSizes: {},
      closeAsk: null,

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

      async connect(req) {
        const id = sessionId();
        requests.set(id, req);
        const tab: Tab = {
          id,
          profileId: req.profileId,
          title: req.title || req.host,
          host: req.host,
          port: req.port,
          user: req.user,
          status: 'connecting',
          cols: DEFAULT_PANE_SIZE.cols,
          rows: DEFAULT_PANE_SIZE.rows,
        };
        set({ tabs: [...get().tabs, tab], activeId: id, dialogOpen: false, dialogPreset: null });
        try {
          await sessionBus.ensure();
        } catch {
          get().patchTab(id, { status: 'error', error: '事件通道初始化失败' });
          return;
        }
        const { cols, rows } = await sizes.awaitReport(id, () => !!tabOf(id));
        if (!tabOf(id)) return;
        if (await open(id, req, cols, rows)) void get().refreshProfiles();
      },

      async connectProfile(profile) {
        if (!profile.user?.trim()) {
          get().openDialog(profile);
          return;
        }
        // A second click while the first one's tab is still being opened (a double click)
        // opens nothing.
        if (opening.has(profile.id) || get().tabs.some((t) => t.profileId === profile.id && t.status === 'connecting')) {
          return;
        }
        rememberRecent(profile.id);
        const base = {
          title: profile.name || `${profile.user}@${profile.host}`,
          host: profile.host,
          port: profile.port,
          user: profile.user,
          profileId: profile.id,
        };
        // A stored secret is the password of a password profile and the passphrase of a key
        // profile's key file.
        // The tab appears as soon as `connect` starts; until then the profile counts as opening.
        const secret = async (): Promise<string | null> => {
          if (!profile.hasSecret) return null;
          opening.add(profile.id);
          try {
            const s = await backend.credentialGet(profile.id);
            return typeof s === 'string' && s !== '' ? s : null;
          } catch {
            return null;
          } finally {
            opening.delete(profile.id);
          }
        };
        if (profile.auth === 'key') {
          if (!profile.keyPath) {
            get().openDialog(profile);
            return;
          }
          const passphrase = await secret();
          await get().connect({ ...base, auth: { kind: 'key', keyPath: profile.keyPath, passphrase } });
          return;
        }
        const password = await secret();
        if (password !== null) {
          await get().connect({ ...base, auth: { kind: 'password', password } });
          return;
        }
        get().openDialog(profile);
      },

      reconnect(id) {
        const tab = tabOf(id);
        const req = requests.get(id);
        if (!tab || !req) return;
        get().patchTab(id, { status: 'connecting', error: undefined });
        const size = sizes.current(id);
        void open(id, req, size.cols, size.rows);
      },

      reconnectWithSecret(id, secret) {
        const req = requests.get(id);
        if (!req) return;
        const auth: ConnectRequest['auth'] =
          req.auth.kind === 'password' ? { kind: 'password', password: secret } : { ...req.auth, passphrase: secret };
        requests.set(id, { ...req, auth });
        get().reconnect(id);
      },

      secretNeeded(id) {
        const tab = tabOf(id);
        const req = requests.get(id);
        const error = tab?.status === 'error' ? tab.error ?? '' : '';
        if (!req || !error) return null;
        if (req.auth.kind === 'password') return error.includes(PASSWORD_REFUSED) ? 'password' : null;
        return error.includes(PASSPHRASE_MISSING) || error.includes(PASSPHRASE_WRONG) ? 'passphrase' : null;
      },

      requestClose(id) {
        const tab = tabOf(id);
        if (!tab) return;
        if (tab.status === 'connected') set({ closeAsk: { kind: 'tab', id } });
        else get().closeTab(id);
      },

      requestQuit() {
        if (get().tabs.some((t) => t.status === 'connected')) set({ closeAsk: { kind: 'quit' } });
        else void backend.appQuit().catch(() => undefined);
      },

      confirmClose(ask) {
        if (get().closeAsk) set({ closeAsk: null });
        if (ask.kind === 'tab') get().closeTab(ask.id);
        else void backend.appQuit().catch(() => undefined);
      },

      cancelClose() {
        if (get().closeAsk) set({ closeAsk: null });
      },

      closeTab(id) {
        const { tabs, activeId, paneSizes } = get();
        const index = tabs.findIndex((t) => t.id === id);
        if (index < 0) return;
        const tab = tabs[index];
        if (tab.status === 'connected' || tab.status === 'connecting') {
          backend.sessionClose(id).catch(() => undefined);
        }
        requests.delete(id);
        sizes.forget(id);
        const rest = tabs.filter((t) => t.id !== id);
        let nextActive = activeId;
        if (activeId === id) nextActive = rest.length === 0 ? null : rest[Math.min(index, rest.length - 1)].id;
        const measured = { ...paneSizes };
        delete measured[id];
        set({ tabs: rest, activeId: nextActive, paneSizes: measured });
      },

      setActive(id) {
        if (get().activeId !== id) set({ activeId: id });
      },

      patchTab(id, fields) {
        const tabs = get().tabs;
        if (!tabs.some((t) => t.id === id)) return;
        set({ tabs: tabs.map((t) => (t.id === id ? { ...t, ...fields } : t)) });
      },

      setPaneSize(id, cols, rows) {
        if (!tabOf(id)) return;
        const current = get().paneSizes[id];
        if (current && current.cols === cols && current.rows === rows) return;
        set({ paneSizes: { ...get().paneSizes, [id]: { cols, rows } } });
        get().patchTab(id, { cols, rows });
      },
    };
  });
}

export const useShell = createShellStore();

/**
 * Calls `listener` with the id of each tab that goes away, however it was closed; for the
 * stores that keep something per session. Returns the function that stops the calls.
 */
export function onTabClosed(listener: (id: string) => void, store = useShell): () => void {
  return store.subscribe((state, prev) => {
    if (state.tabs === prev.tabs) return;
    const open = new Set(state.tabs.map((t) => t.id));
    for (const t of prev.tabs) if (!open.has(t.id)) listener(t.id);
  });
}
