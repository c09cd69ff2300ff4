// Records exchanged with the back end, as the commands send and receive them. They are
// generated from the contract (contract/commands.json) into contract.gen.ts; the page's own
// records follow. Keys are the wire keys; nothing here is converted.
export type {
  AuthKind, AuthRequest, HistoryEntry, ImportItem, ImportPreview, ImportResult, LocalEntry, LocalListing,
  OpenRequest, Profile, ProfileView, RemoteEntry, SessionEvent, SessionInfo, SessionState, Settings,
  SettingsPatch, SftpProgress, SysInfo, UpdateProgress, UpdateStatus,
} from './contract.gen';

/** What opening a session in a new tab needs; the dialog and the session list build it. */
export interface ConnectRequest {
  title: string;
  host: string;
  port: number;
  user: string;
  auth: { kind: 'password'; password: string } | { kind: 'key'; keyPath: string; passphrase?: string | null };
  profileId?: string;
}
