// The "文件" page of the side panel: the remote folder of the active tab's session, the
// optional local column with its splitter, the alert line, the context menus, the prompts
// that create, rename and delete remote entries, and the transfers under it all.
import { useEffect, useRef, useState } from 'react';
import { listen } from '../client/bridge';
import type { SftpProgress } from '../client/types';
import type { Tab } from '../state/shell';
import { emptyListing, useFiles, type DirListing, type PaneEntry } from '../state/files';
import { AskDialog, type Ask } from '../widgets/AskDialog';
import { ContextMenu, type MenuItem } from '../widgets/ContextMenu';
import { Icon } from '../widgets/Icon';
import { Shown, visibleText } from '../util/shownText';
import { downloadWithDialog, uploadWithDialog } from './dialogs';
import { FilePane, type Side } from './FilePane';
import { Splitter, useSplitRatio } from './Splitter';
import { TransferList } from './TransferList';
import { useDropUpload } from './useDropUpload';
import './files.css';

const LOADING: DirListing = { ...emptyListing(), loading: true };

interface Menu {
  side: Side;
  entry: PaneEntry;
  x: number;
  y: number;
}

/** Progress events reach the transfer records while the panel is shown. */
function useProgress(): void {
  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    listen<SftpProgress>('sftp_progress', (e) => useFiles.getState().applyProgress(e.payload)).then(
      (unlisten) => (alive ? (stop = unlisten) : unlisten()),
      () => undefined,
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
}

export function FilesPanel({ tab }: { tab: Tab | null }) {
  const id = tab?.id ?? null;
  const connected = tab?.status === 'connected';
  const remote = useFiles((s) => (id ? s.remote[id] : undefined)) ?? LOADING;
  const local = useFiles((s) => s.local);
  const wide = useFiles((s) => s.wide);
  const hasTransfers = useFiles((s) => s.transfers.length > 0);
  const [selected, setSelected] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [ask, setAsk] = useState<Ask | null>(null);
  const [alert, setAlert] = useState('');
  const [ratio, setRatio, colsRef] = useSplitRatio();
  const remoteBox = useRef<HTMLDivElement>(null);
  const over = useDropUpload(remoteBox, connected ? id : null);
  useProgress();

  useEffect(() => {
    if (id && connected) void useFiles.getState().loadRemote(id);
  }, [id, connected]);

  useEffect(() => {
    if (wide && !useFiles.getState().local.loaded) void useFiles.getState().loadLocal();
  }, [wide]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('resize', close);
    return () => window.removeEventListener('resize', close);
  }, [menu]);

  if (!tab) return <div className="fx-note">没有打开的会话</div>;
  if (!connected) return <div className="fx-note">{tab.status === 'connecting' ? '正在连接…' : '会话未连接'}</div>;
  const sid = tab.id;
  const files = useFiles.getState;

  const saveAs = (entry: PaneEntry) => {
    setAlert('');
    void downloadWithDialog(sid, entry).then((text) => text && setAlert(text));
  };
  const failWith = (prefix: string) => (err: unknown) => setAlert(prefix + (typeof err === 'string' ? err : String(err)));
  const askNewFolder = () =>
    setAsk({
      kind: 'prompt',
      title: '新建文件夹',
      sub: remote.path ? (
        <>
          位置：<Shown text={remote.path} />
        </>
      ) : undefined,
      label: '名称',
      okLabel: '创建',
      onOk: (name) => {
        setAlert('');
        files().mkdirRemote(sid, name).catch(failWith('新建失败：'));
      },
    });
  const askRename = (entry: PaneEntry) =>
    setAsk({
      kind: 'prompt',
      title: entry.isDir ? '重命名目录' : '重命名文件',
      sub: <Shown text={entry.path} />,
      label: '新名称',
      initial: entry.name,
      okLabel: '重命名',
      onOk: (name) => {
        setAlert('');
        files().renameRemote(sid, entry, name).catch(failWith('重命名失败：'));
      },
    });
  const askDelete = (entry: PaneEntry) =>
    setAsk({
      kind: 'confirm',
      danger: true,
      title: entry.isDir ? '删除目录' : '删除文件',
      sub: entry.isDir ? '目录必须为空；删除后无法恢复' : '删除后无法恢复',
      body: (
        <div className="ask-target mono">
          <Shown text={entry.path} />
        </div>
      ),
      okLabel: '删除',
      onOk: () => {
        setAlert('');
        files().removeRemote(sid, entry).catch(failWith('删除失败：'));
      },
    });
  const upload = (entry: PaneEntry) => void files().upload(sid, entry.path, entry.name);

  const menuItems = (m: Menu): MenuItem[] => {
    const e = m.entry;
    if (m.side === 'local') {
      return e.isDir
        ? [
            { key: 'open', label: '进入目录', icon: 'folder', onSelect: () => void files().navLocal(e.path) },
            { key: 'up', label: '上传整个目录', icon: 'arrow-up', onSelect: () => upload(e) },
          ]
        : [{ key: 'up', label: '上传到远端当前目录', icon: 'arrow-up', onSelect: () => upload(e) }];
    }
    const items: MenuItem[] = [];
    if (!e.isDir) items.push({ key: 'dl', label: '下载到…', icon: 'arrow-down', hint: '选择位置', onSelect: () => saveAs(e) });
    items.push({ key: 'rename', label: '重命名', icon: 'edit', onSelect: () => askRename(e) });
    items.push({ key: 'delete', label: e.isDir ? '删除目录' : '删除文件', icon: 'trash', danger: true, onSelect: () => askDelete(e) });
    return items;
  };

  const remotePane = (
    <FilePane
      side="remote"
      state={remote}
      selected={selected}
      onSelect={setSelected}
      onNav={(path) => files().navRemote(sid, path)}
      onUp={() => void files().upRemote(sid)}
      onRefresh={() => void files().loadRemote(sid, files().remote[sid]?.path ?? remote.path)}
      onOpen={(entry) => (entry.isDir ? void files().navRemote(sid, entry.path) : saveAs(entry))}
      onDownload={saveAs}
      onMenu={(entry, at) => setMenu({ side: 'remote', entry, ...at })}
      boxRef={remoteBox}
      actions={
        <>
          <button type="button" className="icon-btn" title="新建文件夹" onClick={askNewFolder}>
            <Icon name="plus" size={13} />
          </button>
          <button
            type="button"
            className="icon-btn"
            title="上传文件到当前目录"
            onClick={() => void uploadWithDialog(sid).then((text) => text && setAlert(text))}
          >
            <Icon name="arrow-up" size={13} />
          </button>
          <button
            type="button"
            className="icon-btn"
            title={wide ? '收成单栏' : '展开双栏（本地 + 远端）'}
            onClick={() => files().setWide(!wide)}
          >
            <Icon name={wide ? 'panel-right' : 'columns'} size={13} />
          </button>
        </>
      }
    >
      {over ? (
        <div className="fx-drop">
          <Icon name="arrow-up" size={18} />
          <span>松开上传到 {remote.path || '当前目录'}</span>
        </div>
      ) : null}
    </FilePane>
  );

  return (
    <div className="fx">
      <div ref={colsRef} className={'fx-cols' + (wide ? ' is-wide' : '')}>
        {wide ? (
          <>
            <FilePane
              side="local"
              state={local}
              selected={selected}
              onSelect={setSelected}
              onNav={(path) => files().navLocal(path)}
              onUp={() => void files().upLocal()}
              onRefresh={() => void (files().local.loaded ? files().loadLocal(files().local.path) : files().loadLocal())}
              onOpen={(entry) => entry.isDir && void files().navLocal(entry.path)}
              onUpload={upload}
              onMenu={(entry, at) => setMenu({ side: 'local', entry, ...at })}
              style={{ flex: `0 0 ${(ratio * 100).toFixed(2)}%` }}
            />
            <Splitter colsRef={colsRef} onRatio={setRatio} />
          </>
        ) : null}
        {remotePane}
      </div>
      {alert ? (
        <div className="fx-alert" title="点击关闭" onClick={() => setAlert('')}>
          <Icon name="warning" size={12} />
          <span>{visibleText(alert)}</span>
        </div>
      ) : null}
      {menu ? <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu)} onClose={() => setMenu(null)} /> : null}
      {hasTransfers ? <TransferList /> : null}
      {ask ? <AskDialog ask={ask} onClose={() => setAsk(null)} /> : null}
    </div>
  );
}
