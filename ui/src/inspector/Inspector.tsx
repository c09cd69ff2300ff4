// The side panel beside the terminals: the system summary ("信息") or the file browser
// ("文件") of the active tab, with a head, a close button and a width the user can drag.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useShell, type Tab } from '../state/shell';
import { useInspect } from '../state/inspect';
import { useFiles } from '../state/files';
import { localStore } from '../state/storage';
import { Icon } from '../widgets/Icon';
import { FilesPanel } from '../files/FilesPanel';
import { SysInfoView } from './SysInfoView';
import { clampWidth, storedWidth, widthKey } from './width';
import './inspector.css';

function useActiveTab(): Tab | null {
  return useShell((s) => s.tabs.find((t) => t.id === s.activeId) ?? null);
}

/** The panel's width (0 = default) under the storage key in force, and its grip handlers. */
function usePanelWidth(key: string, asideRef: React.RefObject<HTMLElement | null>) {
  const [width, setWidth] = useState(0);
  const area = () => asideRef.current?.parentElement?.clientWidth || window.innerWidth;

  useLayoutEffect(() => {
    setWidth(storedWidth(key, area()));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  useEffect(() => {
    const onResize = () => setWidth((w) => (w ? clampWidth(w, area()) : 0));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onPointerDown = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    const startW = asideRef.current?.getBoundingClientRect().width ?? 0;
    const dragKey = key;
    let last = startW;
    document.body.classList.add('is-resizing');
    const onMove = (ev: PointerEvent) => {
      last = clampWidth(startW - (ev.clientX - startX), area());
      setWidth(last);
    };
    const onUp = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      document.body.classList.remove('is-resizing');
      localStore.set(dragKey, String(Math.round(last)));
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
  };

  const onDoubleClick = () => {
    setWidth(0);
    localStore.remove(key);
  };
  return { width, onPointerDown, onDoubleClick };
}

export function Inspector() {
  const tab = useActiveTab();
  const open = useInspect((s) => s.open);
  const loading = useInspect((s) => (tab ? s.loading[tab.id] === true : false));
  const pane = useFiles((s) => s.pane);
  const wide = useFiles((s) => s.wide);
  const twoColumns = pane === 'files' && wide;
  const asideRef = useRef<HTMLElement>(null);
  const { width, onPointerDown, onDoubleClick } = usePanelWidth(widthKey(twoColumns), asideRef);

  const tabId = tab?.id;
  const status = tab?.status;
  useEffect(() => {
    if (open && tabId && status === 'connected') void useInspect.getState().fetch(tabId);
  }, [open, tabId, status]);

  if (!open) return null;
  const basis = width ? `${Math.round(width)}px` : twoColumns ? 'min(620px, 54vw)' : '294px';
  const cls = 'insp' + (pane === 'files' ? ' is-files' : '') + (twoColumns ? ' is-wide' : '');
  const canRefresh = !!tab && tab.status === 'connected' && !loading;

  return (
    <aside ref={asideRef} className={cls} style={{ flex: `0 0 ${basis}` }}>
      <div className="insp-grip" title="拖动调整侧栏宽度（双击复位）" onPointerDown={onPointerDown} onDoubleClick={onDoubleClick} />
      <div className="insp-head">
        <Icon name={pane === 'files' ? 'folder' : 'server'} size={14} className="insp-head-icon" />
        <div className="segmented insp-seg">
          <button type="button" className={'seg-item' + (pane === 'info' ? ' is-on' : '')} onClick={() => useFiles.getState().setPane('info')}>
            信息
          </button>
          <button type="button" className={'seg-item' + (pane === 'files' ? ' is-on' : '')} onClick={() => useFiles.getState().setPane('files')}>
            文件
          </button>
        </div>
        <div className="insp-spacer" />
        {pane === 'info' ? (
          <button
            type="button"
            className="icon-btn"
            title="重新采集"
            disabled={!canRefresh}
            onClick={() => tab && void useInspect.getState().fetch(tab.id, true)}
          >
            <Icon name="refresh" size={13} />
          </button>
        ) : null}
        <button type="button" className="icon-btn" title="收起" onClick={() => useInspect.getState().setOpen(false)}>
          <Icon name="x" size={13} />
        </button>
      </div>
      {pane === 'files' ? (
        <div className="insp-body is-files">
          <FilesPanel tab={tab} />
        </div>
      ) : (
        <div className="insp-body">
          <SysInfoView tab={tab} />
        </div>
      )}
    </aside>
  );
}
