// One folder pane of the file browser (remote or local): a bar with "上一级", "刷新", the
// editable path and extra buttons, a column head, and the virtualized list of entries.
import { useRef, useState, type CSSProperties, type ReactNode, type Ref } from 'react';
import type { DirListing, PaneEntry } from '../state/files';
import { Icon } from '../widgets/Icon';
import { COMMIT_ON_LEAVE, giveKeyboardBack, placeOf } from '../widgets/focusReturn';
import { spendKey } from '../widgets/layers';
import { Shown, visibleText } from '../util/shownText';
import { entryTooltip, permText, sizeText, worldWritable } from './format';
import { VirtualList } from './VirtualList';

export type Side = 'remote' | 'local';
const ROW_HEIGHT = 26;

export interface FilePaneProps {
  side: Side;
  state: DirListing;
  selected: string | null;
  onSelect(path: string): void;
  /** Goes to the path; settles when its listing has come (or failed). */
  onNav(path: string): void | Promise<unknown>;
  onUp(): void;
  onRefresh(): void;
  onOpen(entry: PaneEntry): void;
  onDownload?(entry: PaneEntry): void;
  onUpload?(entry: PaneEntry): void;
  onMenu(entry: PaneEntry, at: { x: number; y: number }): void;
  actions?: ReactNode;
  boxRef?: Ref<HTMLDivElement>;
  style?: CSSProperties;
  children?: ReactNode;
}

// The path, a button that turns into a field: Enter or leaving the field hands the typed path
// over, Esc drops it; either way the keyboard goes back where it was before the field.
function PathField({ side, path, onNav }: { side: Side; path: string; onNav(path: string): void }) {
  const [editing, setEditing] = useState<string | null>(null);
  const cameFrom = useRef<HTMLElement | null>(null);
  const ended = useRef(false);
  const shown = path || '—';
  if (editing !== null) {
    const end = (input: HTMLInputElement, commit: boolean, giveBack: boolean) => {
      if (ended.current) return;
      ended.current = true;
      setEditing(null);
      const t = input.value.trim();
      if (commit && t && t !== path) onNav(t);
      if (giveBack) giveKeyboardBack(cameFrom.current, [input]);
    };
    return (
      <input
        className="fx-path-input mono"
        autoFocus
        spellCheck={false}
        autoComplete="off"
        {...COMMIT_ON_LEAVE}
        value={editing}
        onFocus={(e) => {
          ended.current = false;
          cameFrom.current = placeOf(e.relatedTarget);
          e.currentTarget.select();
        }}
        onChange={(e) => setEditing(e.target.value)}
        // left for nothing (a button pressed, a click on the page): the keyboard goes back
        onBlur={(e) => end(e.currentTarget, true, !e.relatedTarget)}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' && e.key !== 'Escape') return;
          // the key ended the edit: its press, repeats and release reach nothing else
          e.preventDefault();
          e.stopPropagation();
          spendKey(e);
          end(e.currentTarget, e.key === 'Enter', true);
        }}
      />
    );
  }
  return (
    <button type="button" className="fx-path" title={`${visibleText(shown)}（点击编辑路径，支持 ~）`} onClick={() => setEditing(path)}>
      <Icon name={side === 'remote' ? 'server' : 'drive'} size={12} />
      <span className="fx-path-text mono">
        <Shown text={shown} />
      </span>
    </button>
  );
}

interface RowProps {
  side: Side;
  entry: PaneEntry;
  selected: boolean;
  pane: FilePaneProps;
}

function Row({ side, entry, selected, pane }: RowProps) {
  const perms = side === 'remote' ? permText(entry) : '';
  const rowButton =
    side === 'remote' ? (
      !entry.isDir && pane.onDownload ? (
        <button
          type="button"
          className="fx-row-btn"
          title="下载（选择保存位置）"
          onClick={(e) => {
            e.stopPropagation();
            pane.onDownload!(entry);
          }}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          <Icon name="arrow-down" size={12} />
        </button>
      ) : (
        <span />
      )
    ) : pane.onUpload ? (
      <button
        type="button"
        className="fx-row-btn"
        title={entry.isDir ? '上传整个目录' : '上传到远端当前目录'}
        onClick={(e) => {
          e.stopPropagation();
          pane.onUpload!(entry);
        }}
        onDoubleClick={(e) => e.stopPropagation()}
      >
        <Icon name="arrow-up" size={12} />
      </button>
    ) : (
      <span />
    );
  return (
    <div
      className={'fx-row' + (selected ? ' is-active' : '') + (entry.isDir ? ' is-dir' : '')}
      title={entryTooltip(entry)}
      onClick={() => pane.onSelect(entry.path)}
      onDoubleClick={() => pane.onOpen(entry)}
      onContextMenu={(e) => {
        e.preventDefault();
        pane.onSelect(entry.path);
        pane.onMenu(entry, { x: e.clientX, y: e.clientY });
      }}
    >
      <Icon name={entry.isDir ? 'folder' : 'file'} size={13} className={entry.isDir ? 'fx-icon-dir' : 'fx-icon-file'} />
      <span className="fx-name">
        <span className="fx-name-text">
          <Shown text={entry.name} />
        </span>
        {entry.isSymlink ? <span className="fx-link">→</span> : null}
      </span>
      <span className={'fx-perm mono' + (worldWritable(perms) ? ' is-warn' : '')}>{side === 'remote' ? perms || '—' : ''}</span>
      <span className="fx-size mono">{entry.isDir ? '' : sizeText(entry.size)}</span>
      {rowButton}
    </div>
  );
}

export function FilePane(props: FilePaneProps) {
  const { side, state, selected } = props;
  // "上一级" and "刷新" act on the path typed last: after its listing has come
  const typedNav = useRef<Promise<unknown> | null>(null);
  const navTyped = (path: string) => {
    typedNav.current = Promise.resolve(props.onNav(path));
  };
  const afterTyped = (act: () => void) => () => {
    const typed = typedNav.current;
    if (!typed) return act();
    typedNav.current = null;
    void typed.then(act, act);
  };
  let status: ReactNode = null;
  if (state.loading && state.entries.length === 0) {
    status = (
      <div className="fx-status">
        <Icon name="refresh" size={12} className="spin" /> 读取目录…
      </div>
    );
  } else if (!state.loading && state.error) {
    status = <div className="fx-status is-error">{state.error}</div>;
  } else if (!state.loading && state.entries.length === 0) {
    status = <div className="fx-status">空目录</div>;
  }
  return (
    <div ref={props.boxRef} className={`fx-pane is-${side}`} style={props.style}>
      <div className="fx-bar">
        <button type="button" className="icon-btn" title="上一级" disabled={!state.path} onClick={afterTyped(props.onUp)}>
          <Icon name="chevron-up" size={13} />
        </button>
        <button type="button" className="icon-btn" title="刷新" onClick={afterTyped(props.onRefresh)}>
          <Icon name="refresh" size={12} />
        </button>
        <PathField side={side} path={state.path} onNav={navTyped} />
        {props.actions}
      </div>
      <div className="fx-head">
        <span />
        <span>名称</span>
        <span>{side === 'remote' ? '权限' : ''}</span>
        <span className="fx-size">大小</span>
        <span />
      </div>
      <VirtualList
        className="fx-list"
        count={state.entries.length}
        rowHeight={ROW_HEIGHT}
        before={status}
        renderRow={(i) => {
          const entry = state.entries[i];
          return <Row key={entry.path} side={side} entry={entry} selected={selected === entry.path} pane={props} />;
        }}
      />
      {props.children}
    </div>
  );
}
