// Transfers started through the window's file dialogs: a download to a place the user
// chooses (remembering its folder for next time), and an upload of files the user picks.
// Either way the keyboard goes back where it was once the dialog answers.
import { dialogs, failureText } from '../client/bridge';
import { useFiles, type PaneEntry } from '../state/files';
import { localStore } from '../state/storage';
import { isolatedText } from '../util/shownText';
import { withKeyboardKept } from '../widgets/focusReturn';
import { joinPath, localFolderOf, safeLocalName } from './paths';

export const DOWNLOAD_DIR_KEY = 'pelko.dlDir';

/**
 * Asks where to save a remote file, then downloads it there. Resolves with a text for the
 * alert line when the dialog itself failed (nothing is downloaded then), else with "".
 */
export async function downloadWithDialog(id: string, entry: PaneEntry): Promise<string> {
  const files = useFiles.getState();
  const start = localStore.get(DOWNLOAD_DIR_KEY) || files.local.path;
  const name = safeLocalName(entry.name);
  const defaultPath = start ? joinPath(start, name) : name;
  let chosen: string | null;
  try {
    chosen = await withKeyboardKept(() => dialogs.save({ title: `保存 ${isolatedText(entry.name)} 到…`, defaultPath }));
  } catch (err) {
    return `无法打开保存对话框：${failureText(err)}`;
  }
  if (!chosen) return '';
  const folder = localFolderOf(chosen);
  if (folder) localStore.set(DOWNLOAD_DIR_KEY, folder);
  void useFiles.getState().download(id, entry, chosen);
  return '';
}

/**
 * Asks for files and uploads each into the session's current remote folder at once.
 * Resolves with a text for the alert line when the dialog failed, else with "".
 */
export async function uploadWithDialog(id: string): Promise<string> {
  let chosen: string | string[] | null;
  try {
    chosen = await withKeyboardKept(() => dialogs.open({ multiple: true, title: '选择要上传的文件' }));
  } catch (err) {
    return `无法打开文件对话框：${failureText(err)}`;
  }
  if (!chosen) return '';
  const paths = Array.isArray(chosen) ? chosen : [chosen];
  for (const path of paths) if (typeof path === 'string' && path) void useFiles.getState().upload(id, path);
  return '';
}
