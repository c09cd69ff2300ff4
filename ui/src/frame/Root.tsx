// The root of the page: the frame, the work area and the floating layers, plus the page
// start (theme attribute, event subscriptions, session bus, profiles, version, settings and
// the silent update check) and the page-wide keyboard shortcuts.
import { useEffect } from 'react';
import { listen, type Unlisten } from '../client/bridge';
import { backend } from '../client/backend';
import { sessionBus } from '../client/sessionBus';
import { useShell } from '../state/shell';
import { useInspect } from '../state/inspect';
import { useToast } from '../state/toast';
import { useUpdate } from '../state/update';
import { useEffectiveTheme } from '../state/theme';
import { termHandles } from '../terminal/handles';
import { loadWidget } from '../terminal/kit';
import { Panes } from '../terminal/Panes';
import { CloseConfirm } from '../terminal/CloseConfirm';
import { installContextMenuFilter } from './contextMenuFilter';
import { installDragRegions } from './dragRegion';
import { cycleTarget, routeShortcut } from './shortcuts';
import { ResizeHandles } from './ResizeHandles';
import { TitleBar } from './TitleBar';
import { Toast } from './Toast';
import { Sidebar } from '../sessions/Sidebar';
import { StartPage } from '../sessions/StartPage';
import { ConnectionDialog } from '../sessions/ConnectionDialog';
import { TabBar } from '../terminal/TabBar';
import { StatusBar } from '../terminal/StatusBar';
import { Inspector } from '../inspector/Inspector';
import { UpdateDialog } from '../update/UpdateDialog';
import { keepKeyboardOffButtons } from '../widgets/focusReturn';

export const hotkeyErrorText = (reason: unknown) =>
  `全局热键不可用：${typeof reason === 'string' ? reason : String(reason)}。请在外观设置里改键。`;

// Another dialog drawn after the connection dialog lies over it (they share one stacking
// level): the close question asked while typing in the form. The form's own question (a
// repeated address) is part of it: Esc there closes the whole dialog.
function connectionDialogCovered(): boolean {
  const modals = document.querySelectorAll('[role="dialog"][aria-modal="true"]');
  const top = modals[modals.length - 1];
  const mask = document.querySelector('.cd-modal')?.parentElement;
  return top !== undefined && !!mask && !mask.contains(top);
}

function onKeyDown(e: KeyboardEvent): void {
  const shell = useShell.getState();
  const dialogCovered = shell.dialogOpen && connectionDialogCovered();
  const { action, prevent } = routeShortcut(e, { dialogOpen: shell.dialogOpen, dialogCovered });
  if (prevent) e.preventDefault();
  if (!action) return;
  switch (action.kind) {
    case 'closeDialog':
      shell.closeDialog();
      break;
    case 'newConnection':
      shell.openDialog(null);
      break;
    case 'closeTab':
      if (shell.activeId !== null) shell.requestClose(shell.activeId);
      break;
    case 'focusSearch':
      document.querySelector<HTMLInputElement>('.side-search input')?.focus();
      break;
    case 'find':
      if (shell.activeId !== null) termHandles.get(shell.activeId)?.openSearch?.();
      break;
    case 'cycleTab': {
      const next = cycleTarget(shell.tabs.map((t) => t.id), shell.activeId, action.step);
      if (next !== null) shell.setActive(next);
      break;
    }
  }
}

function usePageStart(): void {
  useEffect(() => {
    let alive = true;
    const stops: Unlisten[] = [];
    const keep = (p: Promise<Unlisten>) =>
      p.then(
        (stop) => (alive ? stops.push(stop) : stop()),
        () => undefined,
      );
    keep(listen('tray:new-connection', () => useShell.getState().openDialog(null)));
    keep(listen('hotkey:error', (e) => useToast.getState().show(hotkeyErrorText(e.payload))));
    // A store file could not be written: the back end sends this once per failure.
    keep(listen('store:write-failed', (e) => useToast.getState().show(String(e.payload), 'warn')));
    sessionBus.ensure().catch(() => undefined);
    useShell.getState().refreshProfiles();
    useUpdate.getState().loadVersion();
    backend.settingsGet().then(
      (s) => {
        if (alive && s?.autoCheckUpdate === true) useUpdate.getState().checkSilently();
      },
      () => undefined,
    );
    const removeMenuFilter = installContextMenuFilter();
    const removeDrag = installDragRegions();
    const removeButtonKeep = keepKeyboardOffButtons();
    window.addEventListener('keydown', onKeyDown);
    return () => {
      alive = false;
      stops.forEach((stop) => stop());
      removeMenuFilter();
      removeDrag();
      removeButtonKeep();
      window.removeEventListener('keydown', onKeyDown);
    };
  }, []);
}

// The terminal widget is needed by the first tab, not by the first screen: its module (the
// document has fetched it already) runs once that screen has been drawn and the page is idle,
// so it is ready before a user can open a tab. A pane made earlier loads it itself.
const WIDGET_IDLE_WAIT_MS = 1000;
const WIDGET_WITHOUT_IDLE_MS = 100;

function useWidgetAfterFirstScreen(): void {
  useEffect(() => {
    let gone = false;
    const load = () => {
      if (!gone) loadWidget().catch(() => undefined);
    };
    // a frame callback runs before that frame is drawn; a task it queues, after
    const frame = requestAnimationFrame(() =>
      setTimeout(() => {
        if (typeof requestIdleCallback === 'function') requestIdleCallback(load, { timeout: WIDGET_IDLE_WAIT_MS });
        else setTimeout(load, WIDGET_WITHOUT_IDLE_MS);
      }, 0),
    );
    return () => {
      gone = true;
      cancelAnimationFrame(frame);
    };
  }, []);
}

function useThemeAttribute(): void {
  const theme = useEffectiveTheme();
  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);
}

export function Root() {
  useThemeAttribute();
  usePageStart();
  useWidgetAfterFirstScreen();
  const hasTabs = useShell((s) => s.tabs.length > 0);
  const inspectorOpen = useInspect((s) => s.open);
  const dialogOpen = useShell((s) => s.dialogOpen);
  const updateOpen = useUpdate((s) => s.open);
  return (
    <div className="root">
      <ResizeHandles />
      <TitleBar />
      <div className="shell">
        <Sidebar />
        <main className="main">
          {hasTabs ? <TabBar /> : null}
          {hasTabs ? (
            <div className="work">
              <Panes />
              {inspectorOpen ? <Inspector /> : null}
            </div>
          ) : (
            <StartPage />
          )}
          <StatusBar />
        </main>
      </div>
      {dialogOpen ? <ConnectionDialog /> : null}
      {updateOpen ? <UpdateDialog /> : null}
      <CloseConfirm />
      <Toast />
    </div>
  );
}
