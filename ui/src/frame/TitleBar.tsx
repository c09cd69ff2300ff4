// The page-drawn title bar: product mark and session count, the settings button with its
// panel, and the three window buttons. It also owns the hotkey recording state and the copy
// of the back end's settings shown in the panel.
import { useCallback, useEffect, useRef, useState } from 'react';
import { appWindow, failureText } from '../client/bridge';
import { backend } from '../client/backend';
import type { Settings } from '../client/types';
import { useShell } from '../state/shell';
import { useUpdate } from '../state/update';
import { Icon } from '../widgets/Icon';
import { SettingsPanel } from './SettingsPanel';
import { useHotkeyRecorder } from './useHotkeyRecorder';
import { useMaximized } from './useMaximized';
import { closeWindow } from '../terminal/CloseConfirm';
import { DRAG_ATTR } from './dragRegion';

const drag = { [DRAG_ATTR]: '' };
// A window button acts without taking the keyboard from where it is (the terminal).
const keepKeyboard = (e: React.MouseEvent) => e.preventDefault();

export function TitleBar() {
  const tabCount = useShell((s) => s.tabs.length);
  const maximized = useMaximized();
  const [panelOpen, setPanelOpen] = useState(false);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [recording, setRecording] = useState(false);
  const [hotkeyError, setHotkeyError] = useState<string | null>(null);
  const toolsRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let alive = true;
    backend.settingsGet().then(
      (s) => alive && setSettings(s),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);

  const closePanel = useCallback(() => {
    setPanelOpen(false);
    setRecording(false);
  }, []);

  useEffect(() => {
    if (!panelOpen) return;
    const onDown = (e: MouseEvent) => {
      if (toolsRef.current && e.target instanceof Node && toolsRef.current.contains(e.target)) return;
      closePanel();
    };
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, [panelOpen, closePanel]);

  const sendHotkey = useCallback((accel: string) => {
    backend.hotkeySet(accel).then(
      (s) => {
        setSettings(s);
        setHotkeyError(null);
      },
      (err) => setHotkeyError(failureText(err)),
    );
  }, []);
  useHotkeyRecorder(recording, () => setRecording(false), sendHotkey);

  const toggleAutoCheck = (next: boolean) => {
    backend.settingsPatch({ autoCheckUpdate: next }).then(setSettings, () => undefined);
  };

  return (
    <header className="titlebar">
      <div className="tb-brand" {...drag}>
        <span className="brand-mark" {...drag}>
          <Icon name="terminal" size={13} />
        </span>
        <span className="brand-name" {...drag}>Marnet</span>
        <span className="brand-badge" {...drag}>{tabCount >= 1 ? `${tabCount} 个会话` : 'Pelko'}</span>
      </div>
      <div className="tb-drag" {...drag} />
      <div className="tb-tools" ref={toolsRef}>
        <button
          type="button"
          className={'tb-btn' + (panelOpen ? ' is-on' : '')}
          title="外观与终端设置"
          aria-label="外观与终端设置"
          aria-expanded={panelOpen}
          onClick={() => (panelOpen ? closePanel() : setPanelOpen(true))}
        >
          <Icon name="palette" size={14} />
        </button>
        {panelOpen ? (
          <SettingsPanel
            settings={settings}
            recording={recording}
            hotkeyError={hotkeyError}
            onToggleRecording={() => {
              setHotkeyError(null);
              setRecording((r) => !r);
            }}
            onToggleAutoCheck={toggleAutoCheck}
            onCheckUpdate={() => {
              closePanel();
              useUpdate.getState().checkNow();
            }}
          />
        ) : null}
      </div>
      <div className="tb-win">
        <button type="button" className="winbtn" title="最小化" aria-label="最小化" onMouseDown={keepKeyboard} onClick={() => appWindow.minimize().catch(() => undefined)}>
          <Icon name="win-min" size={11} />
        </button>
        <button
          type="button"
          className="winbtn"
          title={maximized ? '还原' : '最大化'}
          aria-label={maximized ? '还原' : '最大化'}
          onMouseDown={keepKeyboard}
          onClick={() => appWindow.toggleMaximize().catch(() => undefined)}
        >
          <Icon name={maximized ? 'win-restore' : 'win-max'} size={11} />
        </button>
        <button type="button" className="winbtn winbtn-close" title="关闭" aria-label="关闭" onMouseDown={keepKeyboard} onClick={(e) => closeWindow(e.detail > 0)}>
          <Icon name="win-close" size={11} />
        </button>
      </div>
    </header>
  );
}
