// The page's one client of the back-end commands. Each operation sends one command with one
// argument object and hands back the command's result or failure text as it is: no retry,
// no time-out, no caching, no conversion.
import { call } from './commands';
import type { OpenRequest, Profile, SettingsPatch } from './types';

export const backend = {
  ping: () => call('app_ping', {}),
  sessionOpen: (req: OpenRequest) => call('session_open', { req }),
  sessionWrite: (id: string, bytes: Uint8Array | number[]) =>
    call('session_write', { id, bytes: Array.from(bytes) }),
  sessionResize: (id: string, cols: number, rows: number) => call('session_resize', { id, cols, rows }),
  sessionClose: (id: string) => call('session_close', { id }),
  sessionSysinfo: (id: string) => call('session_sysinfo', { id }),
  sessionCompleteRemote: (id: string, line: string, cursor: number, cwd?: string | null) =>
    call('session_complete_remote', { id, line, cursor, cwd: cwd ?? null }),
  sftpList: (id: string, path: string) => call('sftp_list', { id, path }),
  sftpHome: (id: string) => call('sftp_home', { id }),
  sftpMkdir: (id: string, path: string) => call('sftp_mkdir', { id, path }),
  sftpRemove: (id: string, path: string, isDir: boolean) => call('sftp_remove', { id, path, isDir }),
  sftpRename: (id: string, from: string, to: string) => call('sftp_rename', { id, from, to }),
  sftpCancel: (task: string) => call('sftp_cancel', { task }),
  sftpDownload: (id: string, remote: string, local: string, task: string) =>
    call('sftp_download', { id, remote, local, task }),
  sftpUpload: (id: string, local: string, remote: string, task: string) =>
    call('sftp_upload', { id, local, remote, task }),
  sftpUploadDir: (id: string, local: string, remote: string, task: string) =>
    call('sftp_upload_dir', { id, local, remote, task }),
  localList: (path?: string | null) => call('local_list', { path: path ?? null }),
  localStat: (path: string) => call('local_stat', { path }),
  profiles: () => call('profiles_list', {}),
  profileSave: (profile: Profile, secret: string | null) => call('profile_save', { profile, secret }),
  profileDelete: (id: string) => call('profile_delete', { id }),
  sessionsScan: (path: string) => call('sessions_scan', { path }),
  sessionsImport: (path: string, mode: string) => call('sessions_import', { path, mode }),
  sessionsExport: (path: string, ids: string[] | null, includeSecret: boolean, format: string) =>
    call('sessions_export', { path, ids, includeSecret, format }),
  xshellLocalDir: () => call('xshell_local_dir', {}),
  credentialGet: (id: string) => call('credential_get', { id }),
  credentialsSet: (ids: string[], secret: string) => call('credentials_set', { ids, secret }),
  hostKeyForget: (host: string, port: number) => call('host_key_forget', { host, port }),
  historyAdd: (scope: string, cmd: string) => call('history_add', { scope, cmd }),
  historyList: (scope?: string | null, limit?: number) =>
    call('history_list', { scope: scope ?? null, limit: limit ?? 300 }),
  historyClear: (scope?: string | null) => call('history_clear', { scope: scope ?? null }),
  historyDelete: (scope: string, cmd: string) => call('history_delete', { scope, cmd }),
  settingsGet: () => call('settings_get', {}),
  settingsPatch: (patch: SettingsPatch) => call('settings_patch', { patch }),
  hotkeySet: (accel: string) => call('hotkey_set', { accel }),
  appVersion: () => call('app_version', {}),
  updateCheck: (url?: string | null) => call('update_check', { url: url ?? null }),
  updateDownload: (url: string, fileName: string, sha256: string | null) =>
    call('update_download', { url, fileName, sha256 }),
  updateInstall: (path: string) => call('update_install', { path }),
  openExternal: (url: string) => call('open_external', { url }),
  appQuit: () => call('app_quit', {}),
};

export type BackendClient = typeof backend;
