// One typed map of the back end's 44 commands: argument object and result of each.
// Every caller goes through `call`, so a misspelt command or argument key fails to compile.
import type {
  HistoryEntry, ImportPreview, ImportResult, LocalEntry, LocalListing, OpenRequest, Profile,
  ProfileView, RemoteEntry, SessionInfo, Settings, SettingsPatch, SysInfo, UpdateStatus,
} from './types';
import { invoke } from './bridge';

type None = Record<string, never>;

export interface Commands {
  app_ping: [None, string];
  app_version: [None, string];
  app_quit: [None, null];
  open_external: [{ url: string }, null];
  settings_get: [None, Settings];
  settings_patch: [{ patch: SettingsPatch }, Settings];
  hotkey_set: [{ accel: string }, Settings];
  profiles_list: [None, ProfileView[]];
  profile_save: [{ profile: Profile; secret: string | null }, ProfileView];
  profile_delete: [{ id: string }, null];
  credential_get: [{ id: string }, string | null];
  credentials_set: [{ ids: string[]; secret: string }, number];
  host_key_forget: [{ host: string; port: number }, null];
  history_add: [{ scope: string; cmd: string }, boolean];
  history_list: [{ scope: string | null; limit: number }, HistoryEntry[]];
  history_clear: [{ scope: string | null }, null];
  history_delete: [{ scope: string; cmd: string }, null];
  sessions_scan: [{ path: string }, ImportPreview];
  sessions_import: [{ path: string; mode: string }, ImportResult];
  sessions_export: [{ path: string; ids: string[] | null; includeSecret: boolean; format: string }, number];
  xshell_local_dir: [None, string | null];
  session_open: [{ req: OpenRequest }, SessionInfo];
  session_write: [{ id: string; bytes: number[] }, null];
  session_resize: [{ id: string; cols: number; rows: number }, null];
  session_ack: [{ id: string; seq: number }, null];
  session_close: [{ id: string }, null];
  session_list: [None, SessionInfo[]];
  session_complete_remote: [{ id: string; line: string; cursor: number; cwd: string | null }, string[]];
  session_sysinfo: [{ id: string }, SysInfo];
  local_list: [{ path: string | null }, LocalListing];
  local_stat: [{ path: string }, LocalEntry];
  sftp_list: [{ id: string; path: string }, RemoteEntry[]];
  sftp_home: [{ id: string }, string];
  sftp_stat: [{ id: string; path: string }, RemoteEntry];
  sftp_mkdir: [{ id: string; path: string }, null];
  sftp_remove: [{ id: string; path: string; isDir: boolean }, null];
  sftp_rename: [{ id: string; from: string; to: string }, null];
  sftp_upload: [{ id: string; local: string; remote: string; task: string }, null];
  sftp_upload_dir: [{ id: string; local: string; remote: string; task: string }, null];
  sftp_download: [{ id: string; remote: string; local: string; task: string }, null];
  sftp_cancel: [{ task: string }, boolean];
  update_check: [{ url: string | null }, UpdateStatus];
  update_download: [{ url: string; fileName: string; sha256: string | null }, string];
  update_install: [{ path: string }, null];
}

export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C][0];
export type ResultOf<C extends CommandName> = Commands[C][1];

export function call<C extends CommandName>(cmd: C, args: ArgsOf<C>): Promise<ResultOf<C>> {
  return invoke(cmd, args) as Promise<ResultOf<C>>;
}
