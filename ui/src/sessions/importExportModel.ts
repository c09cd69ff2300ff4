// Plain rules of the import and export dialog: counts of a preview, the export file names
// and dialog options, which imported profiles may still take the shared password, and what
// an import says of the passwords it could not store.
import type { DialogFilter, OpenDialogOptions, SaveDialogOptions } from '../client/bridge';
import type { ImportPreview, ImportResult, ProfileView } from '../client/types';

export type ImportMode = 'skip' | 'overwrite' | 'duplicate';
export type ExportFormat = 'json' | 'openssh';

/** How many items of a preview can be imported (those without a skip reason). */
export const importable = (preview: ImportPreview | null) =>
  preview ? preview.items.filter((i) => i.skip === null || i.skip === undefined || i.skip === '').length : 0;

export const OPEN_FILE: OpenDialogOptions = {
  multiple: false,
  directory: false,
  title: '选择 Xshell 导出包或会话文件',
  filters: [{ name: '会话文件', extensions: ['xts', 'xsh', 'json', 'zip'] }],
};

export const OPEN_FOLDER: OpenDialogOptions = { multiple: false, directory: true, title: '选择 Xshell 的 Sessions 目录' };

const pad = (n: number) => String(n).padStart(2, '0');

/** Today's local date as YYYYMMDD. */
export const dateStamp = (d = new Date()) => `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}`;

export function saveOptions(format: ExportFormat, now = new Date()): SaveDialogOptions {
  const filters: DialogFilter[] =
    format === 'json'
      ? [{ name: 'Marnet会话包', extensions: ['json'] }]
      : [{ name: 'OpenSSH 配置', extensions: ['txt', 'config'] }];
  return {
    title: '导出会话',
    defaultPath: format === 'json' ? `pelko-sessions-${dateStamp(now)}.json` : 'ssh_config',
    filters,
  };
}

/**
 * The imported profiles that may take the shared login password: password profiles the
 * import added or overwrote that still have no stored secret. A password that came with the
 * import stays, and a key profile's stored secret would be its passphrase, not a password.
 */
export function idsWithoutSecret(ids: string[], profiles: ProfileView[]): string[] {
  const bare = new Set(profiles.filter((p) => !p.hasSecret && p.auth !== 'key').map((p) => p.id));
  return ids.filter((id) => bare.has(id));
}

/** The line telling how many imported passwords were not stored and why, or null when none. */
export function notStoredLine(result: ImportResult): string | null {
  const n = result.secretsNotStored ?? 0;
  if (n <= 0) return null;
  return `${n} 个导入的密码没有保存：${result.secretsNotStoredReason ?? ''}`;
}
