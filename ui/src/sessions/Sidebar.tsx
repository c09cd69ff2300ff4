// The session list: the left column with the search field, the saved profiles grouped and
// sorted, their context menu, and the foot with "新建连接" and the import and export dialog.
import { useMemo, useRef, useState } from 'react';
import type { ProfileView } from '../client/types';
import { useShell } from '../state/shell';
import { Icon } from '../widgets/Icon';
import { giveKeyboardBack, placeOf } from '../widgets/focusReturn';
import { spendKey } from '../widgets/layers';
import { ImportExportDialog } from './ImportExportDialog';
import { ProfileActions, type MenuRequest } from './ProfileActions';
import { SessionItem } from './SessionItem';
import { onlineIds, sections } from './listModel';
import './sessions.css';

// Esc empties the field and gives the keyboard back to where it came from (Ctrl+K takes it
// from the terminal).
function SearchField({ value, onChange }: { value: string; onChange(v: string): void }) {
  const cameFrom = useRef<HTMLElement | null>(null);
  return (
    <div className="side-search">
      <Icon name="search" size={13} className="side-search-icon" />
      <input
        type="text"
        placeholder="搜索主机、用户名"
        spellCheck={false}
        autoComplete="off"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onFocus={(e) => {
          cameFrom.current = placeOf(e.relatedTarget);
        }}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          // ended here: the web view would otherwise hand the key's press (an ESC) to the
          // terminal that has the keyboard by then
          e.preventDefault();
          spendKey(e);
          onChange('');
          giveKeyboardBack(cameFrom.current, [e.currentTarget]);
        }}
      />
      {value ? (
        <button type="button" className="side-search-clear icon-btn" title="清空" onClick={() => onChange('')}>
          <Icon name="x" size={12} />
        </button>
      ) : (
        <span className="side-search-key mono">Ctrl K</span>
      )}
    </div>
  );
}

function EmptyList() {
  return (
    <div className="side-empty">
      <div className="side-empty-tile">
        <Icon name="server" size={18} />
      </div>
      <div className="side-empty-title">还没有保存的会话</div>
      <div className="side-empty-sub">新建连接后勾选「保存到会话列表」，下次一键直连。</div>
    </div>
  );
}

export function Sidebar() {
  const profiles = useShell((s) => s.profiles);
  const loaded = useShell((s) => s.loaded);
  const tabs = useShell((s) => s.tabs);
  const openDialog = useShell((s) => s.openDialog);
  const [search, setSearch] = useState('');
  const [collapsed, setCollapsed] = useState<Record<string, boolean>>({});
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const [ioOpen, setIoOpen] = useState(false);

  const groups = useMemo(() => sections(profiles, search), [profiles, search]);
  const online = useMemo(() => onlineIds(tabs), [tabs]);

  const openMenu = (p: ProfileView, x: number, y: number) => setMenu({ profile: p, x, y });

  let body = null;
  if (loaded && profiles.length === 0) body = <EmptyList />;
  else if (loaded && groups.length === 0) body = <div className="side-nomatch">没有匹配「{search}」的会话</div>;
  else if (loaded) {
    body = groups.map((g) => {
      const shut = !!collapsed[g.name];
      return (
        <section key={g.name} className="side-group">
          <button
            type="button"
            className={'side-group-head' + (shut ? ' is-collapsed' : '')}
            onClick={() => setCollapsed((c) => ({ ...c, [g.name]: !shut }))}
          >
            <Icon name="chevron-down" size={11} className="side-group-chev" />
            <span className="side-group-name">{g.name}</span>
            <span className="side-group-count">{g.profiles.length}</span>
          </button>
          {shut
            ? null
            : g.profiles.map((p) => (
                <SessionItem key={p.id} profile={p} online={online.has(p.id)} onMenu={openMenu} />
              ))}
        </section>
      );
    });
  }

  return (
    <aside className="sidebar">
      <SearchField value={search} onChange={setSearch} />
      <div className="side-scroll">{body}</div>
      <div className="side-foot">
        <button type="button" className="side-new" onClick={() => openDialog()}>
          <Icon name="plus" size={13} />
          <span className="side-new-label">新建连接</span>
          <span className="side-new-key mono">Ctrl T</span>
        </button>
        <button
          type="button"
          className="side-io"
          title="导入 / 导出会话（支持 Xshell 的 .xts）"
          onClick={() => setIoOpen(true)}
        >
          <Icon name="swap" size={14} />
        </button>
      </div>
      <ProfileActions menu={menu} onMenuClose={() => setMenu(null)} />
      {ioOpen ? <ImportExportDialog onClose={() => setIoOpen(false)} /> : null}
    </aside>
  );
}
