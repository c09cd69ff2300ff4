// The import and export dialog's state and its actions: scan a source, import it, store one
// password for the imported profiles that have none, export every profile. The dialog
// components only render this; closing the dialog discards all of it.
import { useEffect, useRef, useState } from 'react';
import { backend } from '../client/backend';
import { dialogs, failureText, type OpenDialogOptions } from '../client/bridge';
import type { ImportPreview, ImportResult } from '../client/types';
import { useShell } from '../state/shell';
import { withKeyboardKept } from '../widgets/focusReturn';
import {
  OPEN_FILE, OPEN_FOLDER, idsWithoutSecret, saveOptions, type ExportFormat, type ImportMode,
} from './importExportModel';

export type IoTab = 'import' | 'export';

export function useImportExport() {
  const [tab, setTab] = useState<IoTab>('import');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [source, setSource] = useState<{ path: string; preview: ImportPreview } | null>(null);
  const [mode, setMode] = useState<ImportMode>('skip');
  const [result, setResult] = useState<ImportResult | null>(null);
  const [bareIds, setBareIds] = useState<string[]>([]);
  const [localDir, setLocalDir] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [storing, setStoring] = useState(false);
  const [stored, setStored] = useState<number | null>(null);
  const [format, setFormat] = useState<ExportFormat>('json');
  const [includeSecret, setIncludeSecret] = useState(false);
  const [message, setMessage] = useState('');
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    backend.xshellLocalDir().then(
      (dir) => {
        if (alive.current && typeof dir === 'string' && dir) setLocalDir(dir);
      },
      () => undefined,
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const scan = async (path: string) => {
    setBusy(true);
    setError('');
    setResult(null);
    setStored(null);
    setPassword('');
    try {
      const preview = (await backend.sessionsScan(path)) as ImportPreview;
      setSource({ path, preview });
    } catch (err) {
      setSource(null);
      setError(failureText(err));
    }
    setBusy(false);
  };

  const pick = async (options: OpenDialogOptions) => {
    let path: unknown;
    try {
      path = await withKeyboardKept(() => dialogs.open(options));
    } catch (err) {
      setError(failureText(err));
      return;
    }
    if (typeof path === 'string' && path) await scan(path);
  };

  const runImport = async () => {
    if (!source || busy) return;
    setBusy(true);
    setError('');
    try {
      const res = (await backend.sessionsImport(source.path, mode)) as ImportResult;
      setResult(res);
      setStored(null);
      setPassword('');
      const shell = useShell.getState();
      await shell.refreshProfiles();
      setBareIds(idsWithoutSecret(Array.isArray(res.ids) ? res.ids : [], useShell.getState().profiles));
    } catch (err) {
      setError(failureText(err));
    }
    setBusy(false);
  };

  const storePassword = async () => {
    if (bareIds.length === 0 || password === '' || storing) return;
    setStoring(true);
    setError('');
    try {
      // sent as typed: blanks may belong to the password
      const n = Number(await backend.credentialsSet(bareIds, password));
      setStored(n);
      setPassword('');
      void useShell.getState().refreshProfiles();
    } catch (err) {
      setError(failureText(err));
    }
    setStoring(false);
  };

  const runExport = async () => {
    if (busy) return;
    let path: unknown;
    try {
      path = await withKeyboardKept(() => dialogs.save(saveOptions(format)));
    } catch (err) {
      setError(failureText(err));
      return;
    }
    if (typeof path !== 'string' || !path) return;
    setBusy(true);
    setError('');
    setMessage('');
    try {
      const n = await backend.sessionsExport(path, null, format === 'json' && includeSecret, format);
      setMessage(`已导出 ${Number(n)} 个会话到 ${path}`);
    } catch (err) {
      setError(failureText(err));
    }
    setBusy(false);
  };

  const changeSource = () => {
    setSource(null);
    setResult(null);
    setError('');
  };

  return {
    tab, setTab, busy, error, source, mode, setMode, result, bareIds, localDir, password, setPassword, storing, stored,
    format, setFormat, includeSecret, setIncludeSecret, message,
    pickFile: () => pick(OPEN_FILE),
    pickFolder: () => pick(OPEN_FOLDER),
    scanLocal: () => (localDir ? scan(localDir) : Promise.resolve()),
    runImport, storePassword, runExport, changeSource,
  };
}

export type ImportExport = ReturnType<typeof useImportExport>;
