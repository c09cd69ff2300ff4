// The file view's state (`FilesState`): which side-panel page shows, the remote folder of
// each session, the one local folder, and the transfers with their progress.
//
// Listing answers are sequenced per pane: an answer that arrives after a newer request for
// the same pane was made is dropped, so a slow listing never replaces the folder the user
// went to afterwards. A session's listing is dropped when its tab closes (`forgetSession`).
// The store keeps its bookkeeping (request sequence, transfer numbering, cancels to repeat)
// to itself.
import { create } from 'zustand';
import { backend } from '../client/backend';
import { failureText } from '../client/bridge';
import type { LocalListing, RemoteEntry, SftpProgress } from '../client/types';
import { baseName, expandHome, joinPath, localFolderOf, nameProblem, needsHome, remoteParent, safeLocalName } from '../files/paths';
import { onTabClosed, useShell } from './shell';

/** One row of a folder pane; local entries have `isSymlink` false and `perms` null. */
export type PaneEntry = RemoteEntry;

export interface DirListing {
  path: string;
  entries: PaneEntry[];
  loading: boolean;
  error: string;
  loaded: boolean;
  /** The folder above `path` as the back end named it (local pane only). */
  parent?: string | null;
}

export type TransferState = 'running' | 'done' | 'error' | 'cancel';

export interface Transfer {
  task: string;
  name: string;
  dir: 'up' | 'down';
  done: number;
  total: number;
  state: TransferState;
  remote: string;
  local: string;
  sessionId: string;
  error?: string;
}

export interface FilesState {
  pane: 'info' | 'files';
  wide: boolean;
  remote: Record<string, DirListing>;
  local: DirListing;
  transfers: Transfer[];
  setPane(pane: 'info' | 'files'): void;
  setWide(wide: boolean): void;
  loadRemote(id: string, path?: string): Promise<void>;
  navRemote(id: string, path: string): Promise<void>;
  upRemote(id: string): Promise<void>;
  mkdirRemote(id: string, name: string): Promise<void>;
  removeRemote(id: string, entry: PaneEntry): Promise<void>;
  renameRemote(id: string, entry: PaneEntry, name: string): Promise<void>;
  loadLocal(path?: string): Promise<void>;
  navLocal(path: string): Promise<void>;
  upLocal(): Promise<void>;
  upload(id: string, localPath: string, name?: string): Promise<void>;
  download(id: string, entry: PaneEntry, target?: string): Promise<void>;
  cancelTransfer(task: string): void;
  dismissTransfer(task: string): void;
  clearDone(): void;
  applyProgress(payload: SftpProgress): void;
  /** Drops the remote pane of a session that has gone. */
  forgetSession(id: string): void;
}

export const emptyListing = (): DirListing => ({ path: '', entries: [], loading: false, error: '', loaded: false });

/** "t", the time in base 36, then the number of the transfer among those of the page. */
const transferId = (now: number, n: number): string => `t${now.toString(36)}${n}`;

const isCancel = (text: string) => text.includes('已取消');

function toPaneEntries(listing: LocalListing): PaneEntry[] {
  const entries = Array.isArray(listing?.entries) ? listing.entries : [];
  return entries.map((e) => ({
    name: e.name,
    path: e.path,
    isDir: e.isDir,
    isSymlink: false,
    size: e.size,
    perms: null,
    mtime: e.mtime,
  }));
}

const sessionOpen = (id: string) => useShell.getState().tabs.some((t) => t.id === id && t.status === 'connected');

// Transfers by id for the rows of the list; computed once per version of the array.
const indexCache = new WeakMap<Transfer[], Map<string, Transfer>>();
export function transferIndex(list: Transfer[]): Map<string, Transfer> {
  let index = indexCache.get(list);
  if (!index) {
    index = new Map(list.map((t) => [t.task, t]));
    indexCache.set(list, index);
  }
  return index;
}

export const useFiles = create<FilesState>()((set, get) => {
  let transfersMade = 0;
  const newTransferId = () => transferId(Date.now(), ++transfersMade);

  // The newest listing request of each pane; an answer to an older one is dropped.
  const remoteSeq = new Map<string, number>();
  let localSeq = 0;
  let seqCounter = 0;

  // Transfers the user cancelled before the back end had registered them (it answered that
  // no such transfer runs): asked again when their first progress shows they run now.
  const cancelAgain = new Set<string>();
  function askCancel(task: string): void {
    cancelAgain.delete(task);
    backend.sftpCancel(task).then(
      (running) => {
        if (running !== true && transferIndex(get().transfers).get(task)?.state === 'running') {
          cancelAgain.add(task);
        }
      },
      () => undefined,
    );
  }

  onTabClosed((id) => get().forgetSession(id));

  const patchRemote = (id: string, fields: Partial<DirListing>) =>
    set((s) => ({ remote: { ...s.remote, [id]: { ...(s.remote[id] ?? emptyListing()), ...fields } } }));
  const patchLocal = (fields: Partial<DirListing>) => set((s) => ({ local: { ...s.local, ...fields } }));
  const patchTransfer = (task: string, fields: (t: Transfer) => Partial<Transfer>) =>
    set((s) => {
      const i = s.transfers.findIndex((t) => t.task === task);
      if (i < 0) return {};
      const transfers = s.transfers.slice();
      transfers[i] = { ...transfers[i], ...fields(transfers[i]) };
      return { transfers };
    });
  const addTransfer = (t: Transfer) => set((s) => ({ transfers: [t, ...s.transfers] }));
  const endTransfer = (task: string, err: unknown) => {
    cancelAgain.delete(task);
    const text = failureText(err);
    patchTransfer(task, () => ({ state: isCancel(text) ? 'cancel' : 'error', error: text }));
  };

  return {
    pane: 'info',
    wide: false,
    remote: {},
    local: emptyListing(),
    transfers: [],

    setPane(pane) {
      set({ pane });
    },
    setWide(wide) {
      set({ wide });
    },

    async loadRemote(id, path) {
      if (!id) return;
      const current = get().remote[id];
      // Without a path this only makes sure the pane shows something: a folder already
      // listed, or a request under way (which may be the user's own navigation), is enough.
      if (!path && current && (current.loading || (current.loaded && current.path))) return;
      const target = (path || current?.path || '').trim();
      const seq = ++seqCounter;
      remoteSeq.set(id, seq);
      const stale = () => remoteSeq.get(id) !== seq;
      patchRemote(id, { loading: true, error: '' });
      try {
        const folder = needsHome(target) ? expandHome(target || '~', await backend.sftpHome(id)) : target;
        if (stale()) return;
        const entries = await backend.sftpList(id, folder);
        if (stale()) return;
        patchRemote(id, { path: folder, entries: Array.isArray(entries) ? entries : [], loading: false, error: '', loaded: true });
      } catch (err) {
        if (stale()) return;
        patchRemote(id, { loading: false, error: failureText(err), loaded: true });
      }
    },
    navRemote(id, path) {
      return get().loadRemote(id, path);
    },
    async upRemote(id) {
      const listing = get().remote[id];
      const parent = listing ? remoteParent(listing.path) : null;
      if (parent !== null) await get().loadRemote(id, parent);
    },
    async mkdirRemote(id, name) {
      const listing = get().remote[id];
      if (!listing) return;
      const problem = nameProblem(name);
      if (problem) throw problem;
      const folder = listing.path;
      await backend.sftpMkdir(id, joinPath(folder, name));
      await get().loadRemote(id, folder);
    },
    async removeRemote(id, entry) {
      await backend.sftpRemove(id, entry.path, entry.isDir);
      const listing = get().remote[id];
      if (listing) await get().loadRemote(id, listing.path);
    },
    async renameRemote(id, entry, name) {
      const listing = get().remote[id];
      if (!listing || !name || name === entry.name) return;
      const problem = nameProblem(name);
      if (problem) throw problem;
      const folder = listing.path;
      await backend.sftpRename(id, entry.path, joinPath(folder, name));
      await get().loadRemote(id, folder);
    },

    async loadLocal(path) {
      const state = get().local;
      const seq = ++seqCounter;
      localSeq = seq;
      patchLocal({ loading: true, error: '' });
      try {
        let request: string | null = path !== undefined ? path : state.loaded ? state.path : null;
        // "~" is the user's home folder here as on the remote side.
        if (request !== null && (request.trim() === '~' || request.trim().startsWith('~/'))) {
          const home = await backend.localList(null);
          if (localSeq !== seq) return;
          request = expandHome(request.trim(), home.path);
        }
        const listing = await backend.localList(request);
        if (localSeq !== seq) return;
        patchLocal({
          path: listing.path,
          parent: listing.parent ?? null,
          entries: toPaneEntries(listing),
          loading: false,
          error: '',
          loaded: true,
        });
      } catch (err) {
        if (localSeq !== seq) return;
        patchLocal({ loading: false, error: failureText(err), loaded: true });
      }
    },
    navLocal(path) {
      return get().loadLocal(path);
    },
    async upLocal() {
      const { parent, loaded, path } = get().local;
      if (loaded && path && parent) await get().loadLocal(parent);
      else await get().loadLocal();
    },

    async upload(id, localPath, name) {
      const listing = get().remote[id];
      if (!listing || !listing.path) return;
      const folder = listing.path;
      const shown = name || baseName(localPath);
      const remote = joinPath(folder, shown);
      const task = newTransferId();
      addTransfer({ task, name: shown, dir: 'up', done: 0, total: 0, state: 'running', remote, local: localPath, sessionId: id });
      let isDir = false;
      try {
        isDir = (await backend.localStat(localPath)).isDir === true;
      } catch {
        /* uploaded as a file; its own failure ends the record */
      }
      try {
        if (isDir) await backend.sftpUploadDir(id, localPath, remote, task);
        else await backend.sftpUpload(id, localPath, remote, task);
      } catch (err) {
        endTransfer(task, err);
        return;
      }
      cancelAgain.delete(task);
      patchTransfer(task, (t) => ({ state: 'done', done: t.total }));
      // Show the result only where the user still looks at that folder of a live session.
      if (get().remote[id]?.path === folder && sessionOpen(id)) await get().loadRemote(id, folder);
    },

    async download(id, entry, target) {
      if (entry.isDir) return;
      let local = target;
      if (!local) {
        let folder = get().local.path;
        if (!folder) {
          await get().loadLocal();
          folder = get().local.path;
        }
        if (!folder) return;
        local = joinPath(folder, safeLocalName(entry.name));
      }
      const task = newTransferId();
      addTransfer({
        task, name: entry.name, dir: 'down', done: 0, total: entry.size, state: 'running',
        remote: entry.path, local, sessionId: id,
      });
      try {
        await backend.sftpDownload(id, entry.path, local, task);
      } catch (err) {
        endTransfer(task, err);
        return;
      }
      cancelAgain.delete(task);
      patchTransfer(task, (t) => ({ state: 'done', done: t.total }));
      const shown = get().local;
      if (shown.loaded && shown.path && shown.path === localFolderOf(local)) await get().loadLocal(shown.path);
    },

    cancelTransfer(task) {
      const t = transferIndex(get().transfers).get(task);
      if (t && t.state === 'running') askCancel(task);
    },
    dismissTransfer(task) {
      set((s) => ({ transfers: s.transfers.filter((t) => t.task !== task) }));
    },
    clearDone() {
      set((s) => ({ transfers: s.transfers.filter((t) => t.state === 'running') }));
    },
    applyProgress(p) {
      if (!p || typeof p.task !== 'string') return;
      const known = transferIndex(get().transfers).get(p.task);
      if (!known || known.state !== 'running') return;
      if (cancelAgain.has(p.task)) askCancel(p.task);
      patchTransfer(p.task, (t) => ({ done: p.done, total: p.total > 0 ? p.total : t.total }));
    },

    forgetSession(id) {
      remoteSeq.delete(id);
      set((s) => {
        if (!(id in s.remote)) return {};
        const remote = { ...s.remote };
        delete remote[id];
        return { remote };
      });
    },
  };
});
