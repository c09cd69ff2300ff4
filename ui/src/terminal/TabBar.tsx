// The strip of terminal tabs above the panes, with the new-connection button and the tools
// that act on the active terminal (find, clear, history), the log highlighting switch, the
// session-information panel and the font size.
import { useShell, type Tab } from '../state/shell';
import { useUiPrefs } from '../state/prefs';
import { useInspect } from '../state/inspect';
import { Icon } from '../widgets/Icon';
import { useTermHandle } from './handles';
import './terminal.css';

function TabItem({ tab, active }: { tab: Tab; active: boolean }) {
  const shell = useShell.getState();
  return (
    <div
      className={'tab' + (active ? ' is-active' : '')}
      title={`${tab.user}@${tab.host}:${tab.port}`}
      role="tab"
      aria-selected={active}
      data-tab={tab.id}
      onMouseDown={(e) => {
        if (e.button === 0) shell.setActive(tab.id);
        else if (e.button === 1) e.preventDefault();
      }}
      onAuxClick={(e) => {
        if (e.button === 1) shell.requestClose(tab.id);
      }}
    >
      <span className={'dot ' + tab.status} />
      <span className="tab-title">{tab.title}</span>
      <button
        type="button"
        className="tab-x"
        title="关闭（Ctrl+W）"
        onClick={(e) => {
          e.stopPropagation();
          shell.requestClose(tab.id);
        }}
      >
        <Icon name="x" size={11} />
      </button>
    </div>
  );
}

interface ToolProps {
  icon: string;
  title: string;
  on?: boolean;
  disabled?: boolean;
  onClick(): void;
}

function Tool({ icon, title, on, disabled, onClick }: ToolProps) {
  return (
    <button
      type="button"
      className={'tool' + (on ? ' is-on' : '')}
      title={title}
      aria-label={title}
      aria-pressed={on === undefined ? undefined : on}
      disabled={disabled}
      // the terminal keeps the keyboard focus (the history overlay is driven from it)
      onMouseDown={(e) => e.preventDefault()}
      onClick={onClick}
    >
      <Icon name={icon} size={14} />
    </button>
  );
}

export function TabBar() {
  const tabs = useShell((s) => s.tabs);
  const activeId = useShell((s) => s.activeId);
  const highlight = useUiPrefs((s) => s.highlight);
  const inspectOpen = useInspect((s) => s.open);
  const handle = useTermHandle(activeId);
  if (tabs.length === 0) return null;
  const prefs = useUiPrefs.getState();
  return (
    <div className="tabbar">
      <div className="tab-strip" role="tablist">
        {tabs.map((t) => (
          <TabItem key={t.id} tab={t} active={t.id === activeId} />
        ))}
        <button type="button" className="tab-add" title="新建连接（Ctrl+T）" onClick={() => useShell.getState().openDialog()}>
          <Icon name="plus" size={14} />
        </button>
      </div>
      <div className="tab-tools">
        <Tool icon="search" title="在终端中查找（Ctrl+F）" disabled={!handle} onClick={() => handle?.openSearch?.()} />
        <Tool icon="eraser" title="清屏（Ctrl+Shift+K）" disabled={!handle} onClick={() => handle?.clear?.()} />
        <Tool icon="clock" title="命令历史（↑ 或 Ctrl+R）" disabled={!handle} onClick={() => handle?.history?.()} />
        <span className="tool-sep" />
        <Tool
          icon="wand"
          title={highlight ? '日志语义高亮：开' : '日志语义高亮：关'}
          on={highlight}
          onClick={() => prefs.setHighlight(!highlight)}
        />
        <span className="tool-sep" />
        <Tool
          icon="info"
          title={inspectOpen ? '收起会话信息' : '会话信息（系统 / 资源 / 目录）'}
          on={inspectOpen}
          onClick={() => useInspect.getState().toggle()}
        />
        <span className="tool-sep" />
        <Tool icon="zoom-out" title="缩小字号（Ctrl+-）" onClick={() => prefs.bumpFont(-1)} />
        <Tool icon="zoom-in" title="放大字号（Ctrl+=）" onClick={() => prefs.bumpFont(1)} />
      </div>
    </div>
  );
}
