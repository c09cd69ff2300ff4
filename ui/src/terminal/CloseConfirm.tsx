// The confirmation of a close that would end connected sessions: one tab (Ctrl+W, its ✕, a
// middle click) or the program (the window's close without a tray). Enter confirms, Esc keeps
// everything and gives the keyboard back to the active terminal.
import { useEffect, useMemo } from 'react';
import { appWindow, hostHasTray, listen } from '../client/bridge';
import { runningTransfers } from '../files/running';
import { useFiles } from '../state/files';
import { useShell, type CloseAsk, type Tab } from '../state/shell';
import { AskDialog, type Ask } from '../widgets/AskDialog';
import { answerOfClick } from '../widgets/layers';
import { termHandles } from './handles';

const confirm = (close: CloseAsk) => useShell.getState().confirmClose(close);

function askOf(close: CloseAsk, tab: Tab | undefined, live: number, transfers: number): Ask | null {
  if (close.kind === 'tab') {
    if (!tab) return null;
    return {
      kind: 'confirm',
      title: '关闭会话',
      sub: tab.title,
      body: <div>会话仍处于连接状态，关闭标签页会断开它，未保存的内容可能丢失。</div>,
      okLabel: '关闭',
      onOk: () => confirm(close),
    };
  }
  return {
    kind: 'confirm',
    title: '退出程序',
    body: (
      <>
        <div>还有 {live} 个会话处于连接状态，退出会断开它们，未保存的内容可能丢失。</div>
        {transfers > 0 ? <div>还有 {transfers} 个传输正在进行，退出会中断它们，文件只传了一部分。</div> : null}
      </>
    ),
    okLabel: '退出',
    onOk: () => confirm(close),
  };
}

// The close button was clicked, and without a tray its close comes back as the back end's close
// request (after the button's call has returned): the question that brings up was asked by the
// click. Anything else that closes the window (the system's close, Alt+F4) asked nothing.
let closeClicked = false;

/** The title bar's close button; `clicked` when a mouse pressed it (not a key on the button). */
export function closeWindow(clicked: boolean): void {
  closeClicked = clicked && !hostHasTray();
  appWindow.close().catch(() => (closeClicked = false));
}

function onCloseRequested(): void {
  const clicked = closeClicked;
  closeClicked = false;
  const ask = () => useShell.getState().requestQuit();
  if (clicked) answerOfClick(ask);
  else ask();
}

// A window put away (to the tray after all) brings no question: a later close asks anew.
if (typeof document !== 'undefined') {
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) closeClicked = false;
  });
}

export function CloseConfirm() {
  // The window's close asks the page first when it would end the program with sessions open.
  useEffect(() => {
    let stop: (() => void) | null = null;
    let alive = true;
    listen('pelko://close-requested', onCloseRequested).then(
      (s) => (alive ? (stop = s) : s()),
      () => undefined,
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
  const close = useShell((s) => s.closeAsk);
  const tab = useShell((s) => {
    const c = s.closeAsk;
    return c?.kind === 'tab' ? s.tabs.find((t) => t.id === c.id) : undefined;
  });
  const live = useShell((s) => s.tabs.filter((t) => t.status === 'connected').length);
  const transfers = useFiles((s) => runningTransfers(s.transfers));
  // one ask object per question, so the dialog keeps its focus while the tabs change
  const title = tab?.title;
  const ask = useMemo(() => (close ? askOf(close, tab, live, transfers) : null), [close, title, live, transfers]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!ask) return null;
  const cancel = () => {
    const shell = useShell.getState();
    shell.cancelClose();
    if (shell.activeId !== null) termHandles.get(shell.activeId)?.focus?.();
  };
  // Esc keeps the session, wherever the keyboard is
  return <AskDialog ask={ask} onClose={cancel} />;
}
