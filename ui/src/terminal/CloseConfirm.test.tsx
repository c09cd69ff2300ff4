// The close question with the real dialog and keyboard rule, over panes whose terminals are
// stand-ins: what was typed for one tab reaches no other tab, and the quit question names the
// transfers that would be cut short.
import { act, useEffect, useRef } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useShell, type Tab } from '../state/shell';
import { useFiles, type Transfer } from '../state/files';
import { installFakeHost, type FakeHost } from '../state/fakeHost';
import { routeShortcut } from '../frame/shortcuts';
import { handClock, type HandClock } from '../widgets/handClock';
import { layerHoldsKeyboard, TYPING_PAUSE_MS } from '../widgets/layers';
import { pressTab } from '../widgets/tabKey';
import { termHandles } from './handles';
import { CloseConfirm, closeWindow } from './CloseConfirm';
import { Panes } from './Panes';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// what reached each tab's terminal
const reached: Record<string, string> = {};

// A pane's terminal: its keyboard input, the keyboard when the pane becomes active (unless a
// dialog holds it), and its handle.
vi.mock('./TerminalPane', () => ({
  TerminalPane: function StandInPane({ tab, active }: { tab: Tab; active: boolean }) {
    const input = useRef<HTMLTextAreaElement>(null);
    useEffect(() => {
      termHandles.set(tab.id, { focus: () => input.current?.focus() } as never);
      return () => void termHandles.delete(tab.id);
    }, [tab.id]);
    useEffect(() => {
      if (active && !layerHoldsKeyboard()) input.current?.focus();
    }, [active]);
    return (
      <div className="xterm">
        <textarea
          ref={input}
          data-tab={tab.id}
          onKeyDown={(e) => {
            // the page's shortcuts are not the terminal's
            if (!e.ctrlKey) reached[tab.id] = (reached[tab.id] ?? '') + (e.key === 'Enter' ? '\r' : e.key);
          }}
        />
      </div>
    );
  },
}));

let host: HTMLDivElement;
let root: Root;
let clock: HandClock;
let backEnd: FakeHost;

// The page's Ctrl+W, as the root routes it.
function onShortcut(e: KeyboardEvent): void {
  const { action } = routeShortcut(e, { dialogOpen: false, dialogCovered: false });
  const shell = useShell.getState();
  if (action?.kind === 'closeTab' && shell.activeId !== null) shell.requestClose(shell.activeId);
}

const tab = (id: string, status: Tab['status']): Tab => ({ id, title: id, host: 'h', port: 22, user: 'u', status, cols: 120, rows: 32 });

beforeEach(() => {
  clock = handClock();
  backEnd = installFakeHost();
  for (const k of Object.keys(reached)) delete reached[k];
  useFiles.setState({ transfers: [] });
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  window.addEventListener('keydown', onShortcut);
});
afterEach(() => {
  act(() => root.unmount());
  window.removeEventListener('keydown', onShortcut);
  window.dispatchEvent(new Event('blur'));
  host.remove();
  useShell.setState({ tabs: [], activeId: null, closeAsk: null });
  delete window.__pelkoInvoke;
  clock.restore();
});

function open(...tabs: Tab[]) {
  useShell.setState({ tabs, activeId: tabs[0].id, closeAsk: null });
  act(() =>
    root.render(
      <>
        <Panes />
        <CloseConfirm />
      </>,
    ),
  );
  expect(document.activeElement?.getAttribute('data-tab')).toBe(tabs[0].id);
}

// Types at what has the keyboard, a key every 90 ms (one run): letters, ^W for Ctrl+W, \r for Enter.
function type(text: string, gap = 90) {
  for (const ch of text.match(/\^W|./gsu) ?? []) {
    clock.pause(gap);
    const init =
      ch === '^W' ? { key: 'w', code: 'KeyW', ctrlKey: true } : ch === '\r' ? { key: 'Enter', code: 'Enter' } : { key: ch, code: ch === ' ' ? 'Space' : `Key${ch.toUpperCase()}` };
    for (const type of ['keydown', 'keyup'] as const) {
      const at = document.activeElement ?? document.body;
      act(() => void at.dispatchEvent(new KeyboardEvent(type, { ...init, bubbles: true, cancelable: true })));
    }
  }
}

const question = () => host.querySelector('.modal.is-ask');
const tabIds = () => useShell.getState().tabs.map((t) => t.id);
const sentClose = () => backEnd.sent.filter((c) => c.cmd === 'session_close').map((c) => c.args.id);

describe('closing a tab while typing', () => {
  it('Ctrl+W typed among a line: the question takes nothing typed on, and nothing reaches the other tab', () => {
    open(tab('b', 'connected'), tab('a', 'connected'));
    type('echo one two^W three\r');
    expect(question()?.textContent).toContain('关闭会话');
    expect(tabIds()).toEqual(['b', 'a']);
    expect(sentClose()).toEqual([]);
    expect(reached).toEqual({ b: 'echo one two' });

    // after a pause, Esc keeps the session, and the line goes on where it stopped
    clock.pause(TYPING_PAUSE_MS);
    act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true })));
    expect(question()).toBeNull();
    type(' four', TYPING_PAUSE_MS);
    expect(reached).toEqual({ b: 'echo one two four' });
  });

  it('the next tab\'s terminal takes only keys typed after a pause when a key closed the tab; after a click, at once', () => {
    const click = () => {
      const close = [...host.querySelectorAll('button')].find((b) => b.textContent === '关闭')!;
      act(() => void close.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 })));
    };
    // how the tab is closed, then what reaches the next tab of " three\r" typed on at once
    const cases: Array<[string, Tab['status'], () => void, string]> = [
      ['a question answered by Enter after a pause', 'connected', () => type('\r', TYPING_PAUSE_MS), ''],
      ['a tab closed at once (not connected)', 'error', () => undefined, ''],
      ['a question answered by a click', 'connected', click, ' three\r'],
    ];
    for (const [name, status, answer, next] of cases) {
      for (const k of Object.keys(reached)) delete reached[k];
      open(tab('b', status), tab('a', 'connected'));
      type('echo one^W');
      answer();
      expect(tabIds(), name).toEqual(['a']);
      expect(document.activeElement?.getAttribute('data-tab'), name).toBe('a');
      type(' three\r');
      expect(reached, name).toEqual({ b: 'echo one', ...(next ? { a: next } : {}) });
      type('ls', TYPING_PAUSE_MS);
      expect(reached, name).toEqual({ b: 'echo one', a: next + 'ls' });
      act(() => root.render(<></>));
    }
  });
});

describe('answering with Tab', () => {
  // Where the keyboard is: a button of the question, a tab's terminal, or elsewhere.
  const keyboardAt = () => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'nowhere';
    if (a instanceof HTMLButtonElement && question()?.contains(a)) return a.textContent;
    return a.getAttribute('data-tab') ?? a.tagName;
  };
  const quitAsked = () => backEnd.names().includes('app_quit');

  it('Tab to 取消 and Enter keeps the session or the program; Shift+Tab back and Enter closes or quits', () => {
    // the question, how it comes up, its confirm, and whether it was confirmed
    const cases: Array<[string, () => void, string, () => boolean]> = [
      ['关闭会话', () => type('^W'), '关闭', () => sentClose().includes('a')],
      ['退出程序', () => act(() => window.__pelkoEvent!('pelko://close-requested', null)), '退出', quitAsked],
    ];
    for (const [title, ask, confirmLabel, confirmed] of cases) {
      open(tab('a', 'connected'), tab('b', 'connected'));
      ask();
      expect(question()?.querySelector('.modal-title')?.textContent, title).toBe(title);
      expect(keyboardAt(), title).toBe(confirmLabel);
      const steps: Array<[boolean, string]> = [[false, '取消'], [false, confirmLabel], [true, '取消']];
      for (const [back, to] of steps) {
        clock.pause();
        pressTab(back);
        expect(keyboardAt(), `${title}: ${back ? 'Shift+Tab' : 'Tab'}`).toBe(to);
      }
      type('\r', TYPING_PAUSE_MS);
      expect(question(), title).toBeNull();
      expect(confirmed(), title).toBe(false);
      expect(tabIds(), title).toEqual(['a', 'b']);
      expect(keyboardAt(), title).toBe('a');

      ask();
      for (const back of [false, true]) {
        clock.pause();
        pressTab(back);
      }
      expect(keyboardAt(), title).toBe(confirmLabel);
      type('\r', TYPING_PAUSE_MS);
      expect(question(), title).toBeNull();
      expect(confirmed(), title).toBe(true);
      act(() => root.render(<></>));
    }
  });
});

describe('quitting', () => {
  const transfer = (task: string, state: Transfer['state']): Transfer => ({
    task, name: `${task}.bin`, dir: 'down', done: 6, total: 100, state, remote: `/r/${task}`, local: `/l/${task}`, sessionId: 'a',
  });

  // The window's close as the back end sends it back: its close request event.
  const closeRequested = () => act(() => window.__pelkoEvent!('pelko://close-requested', null));
  const esc = () =>
    act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true })));
  const nextTask = () => act(() => new Promise((r) => setTimeout(r, 0)));

  it('the close button clicked asks a question that takes Esc at once; any other close holds a key typed on', async () => {
    // how the window was closed, whether a tray was there, then whether Esc pressed the moment
    // the question shows closes it
    const cases: Array<[string, boolean, () => Promise<void> | void, boolean]> = [
      ['the close button clicked', false, () => closeWindow(true), true],
      ['the system\'s close (Alt+F4, the window manager)', false, () => undefined, false],
      ['Enter or space on the close button', false, () => closeWindow(false), false],
      ['a click whose close failed, then the system\'s close', false, async () => {
        backEnd.answers['plugin:window|close'] = () => Promise.reject('refused');
        await act(async () => closeWindow(true));
        delete backEnd.answers['plugin:window|close'];
      }, false],
      ['a click that put the window in the tray, then the system\'s close', true, () => closeWindow(true), false],
    ];
    open(tab('a', 'connected'));
    for (const [name, tray, how, atOnce] of cases) {
      window.__pelkoTray = tray;
      await how();
      await nextTask();
      closeRequested();
      expect(question()?.querySelector('.modal-title')?.textContent, name).toBe('退出程序');
      esc();
      expect(question() === null, name).toBe(atOnce);
      if (!atOnce) {
        clock.pause();
        esc();
        expect(question(), name).toBeNull();
      }
      expect(backEnd.names(), name).not.toContain('app_quit');
      await nextTask();
    }
    delete window.__pelkoTray;
  });

  it('names the running transfers and that their files stay partial', () => {
    open(tab('a', 'connected'), tab('b', 'closed'));
    const cases: Array<[Transfer[], string[]]> = [
      [[], ['还有 1 个会话处于连接状态，退出会断开它们，未保存的内容可能丢失。']],
      [
        [transfer('t1', 'running'), transfer('t2', 'done'), transfer('t3', 'running'), transfer('t4', 'error')],
        ['还有 1 个会话处于连接状态，退出会断开它们，未保存的内容可能丢失。', '还有 2 个传输正在进行，退出会中断它们，文件只传了一部分。'],
      ],
    ];
    for (const [transfers, lines] of cases) {
      act(() => useFiles.setState({ transfers }));
      act(() => useShell.getState().requestQuit());
      expect(question()?.querySelector('.modal-title')?.textContent).toBe('退出程序');
      expect([...question()!.querySelectorAll('.modal-body > div')].map((d) => d.textContent)).toEqual(lines);
      act(() => useShell.getState().cancelClose());
    }
    // a transfer that ends meanwhile leaves the question
    act(() => useFiles.setState({ transfers: [transfer('t1', 'running')] }));
    act(() => useShell.getState().requestQuit());
    expect(question()!.textContent).toContain('还有 1 个传输正在进行');
    act(() => useFiles.setState({ transfers: [transfer('t1', 'done')] }));
    expect(question()!.textContent).not.toContain('传输');
  });
});
