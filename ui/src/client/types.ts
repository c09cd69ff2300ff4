// Records exchanged with the back end, as the commands send and receive them.
// Keys are the wire keys; nothing here is converted.

export type AuthKind = 'password' | 'key';

export interface Profile {
  id: string;
  name: string;
  group: string;
  host: string;
  port: number;
  user: string;
  auth: AuthKind;
  keyPath: string | null;
}

export interface ProfileView extends Profile {
  hasSecret: boolean;
  groupName: string;
}

export interface Settings {
  hotkey: string;
  updateUrl: string;
  autoCheckUpdate: boolean;
}

export type SettingsPatch = Partial<Settings>;

export type AuthRequest =
  | { kind: 'password'; password: string }
  | { kind: 'key'; keyPath: string; passphrase: string | null };

/** What opening a session in a new tab needs; the dialog and the session list build it. */
export interface ConnectRequest {
  title: string;
  host: string;
  port: number;
  user: string;
  auth: { kind: 'password'; password: string } | { kind: 'key'; keyPath: string; passphrase?: string | null };
  profileId?: string;
}

export interface OpenRequest {
  id: string;
  host: string;
  port: number;
  user: string;
  auth: AuthRequest;
  cols: number;
  rows: number;
}

export interface SessionInfo {
  id: string;
  host: string;
  port: number;
  user: string;
  state: 'connected';
  hostKey?: string;
  hostKeyNew?: boolean;
}

export type SessionState = 'connecting' | 'connected' | 'error' | 'closed';

export type SessionEvent =
  | { type: 'state'; id: string; state: SessionState }
  | { type: 'data'; id: string; seq: number; bytes: string }
  | { type: 'error'; id: string; message: string };

export interface SftpProgress {
  task: string;
  name: string;
  dir: 'up' | 'down';
  done: number;
  total: number;
}

export interface RemoteEntry {
  name: string;
  path: string;
  isDir: boolean;
  isSymlink: boolean;
  size: number;
  perms: string | null;
  mtime: number;
}

export interface LocalEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  mtime: number;
}

export interface LocalListing {
  path: string;
  parent: string | null;
  entries: LocalEntry[];
}

export interface SysInfo {
  os: string;
  osId: string;
  osVer: string;
  kernel: string;
  arch: string;
  hostname: string;
  user: string;
  home: string;
  shell: string;
  timezone: string;
  remoteTime: string;
  uptimeSecs: number | null;
  /** The 1, 5 and 15 minute load averages. */
  load: number[] | null;
  cpuModel: string;
  cpuCores: number | null;
  memTotalKb: number | null;
  memAvailKb: number | null;
  diskTotalKb: number | null;
  diskUsedKb: number | null;
  diskFreeKb: number | null;
  ip: string;
  elapsedMs: number;
}

export interface HistoryEntry {
  cmd: string;
  scope: string;
  at: number;
  count: number;
}

export interface ImportItem {
  name: string;
  group: string;
  host: string;
  port: number;
  user: string;
  auth: AuthKind;
  keyPath: string | null;
  note: string;
  skip: string | null;
  hasPassword: boolean;
}

export interface ImportPreview {
  kind: 'xshell' | 'pelko';
  total: number;
  items: ImportItem[];
}

export interface ImportResult {
  added: number;
  updated: number;
  skipped: number;
  ids: string[];
}

export interface UpdateStatus {
  current: string;
  latest: string;
  available: boolean;
  notes: string;
  pubDate: string;
  url: string;
  size: number;
  sha256: string;
  source: string;
}

export interface UpdateProgress {
  done: number;
  total: number;
}
