// The view of one tab: its terminal (PaneRuntime) plus what is drawn over it — the
// connecting badge, the closed or failed alert, the find bar, the completion overlay, the
// paste confirmation and the right-click menu.
import { useEffect, useRef, useState } from 'react';
import { backend } from '../client/backend';
import { PASSPHRASE_MISSING, useShell, type SecretKind, type Tab } from '../state/shell';
import { useUiPrefs } from '../state/prefs';
import { useEffectiveTheme } from '../state/theme';
import { CompletionOverlay } from '../completion/CompletionOverlay';
import type { OverlayState } from '../completion/CompletionController';
import { Icon } from '../widgets/Icon';
import { AskDialog, type Ask } from '../widgets/AskDialog';
import { layerHoldsKeyboard } from '../widgets/layers';
import { failureText } from '../client/bridge';
import { useToast } from '../state/toast';
import { PaneRuntime } from './paneRuntime';
import { sessionBus } from '../client/sessionBus';
import { loadWidget, widgetLoaded } from './kit';
import { EMPTY_FIND, SearchBar, type FindState } from './SearchBar';
import { PasteConfirm } from './PasteConfirm';
import { TermMenu } from './TermMenu';
import { offersTrust } from './feedback';
import { initialTheme } from './themes';
import './terminal.css';

// After the server refused the password, or the key file needed a passphrase that was not
// given or did not open it, reconnecting asks for it (the one held would only fail again);
// it is stored for the profile only when the user ticks the box.
const SECRET_TEXTS: Record<SecretKind, { title: string; placeholder: string; check: string; saved: string }> = {
  password: { title: '重新输入密码', placeholder: '输入登录密码', check: '记住密码（下次免输）', saved: '密码已保存' },
  passphrase: { title: '输入私钥口令', placeholder: '输入私钥口令', check: '记住口令（下次免输）', saved: '口令已保存' },
};

function secretAsk(tab: Tab, kind: SecretKind): Ask {
  const texts = SECRET_TEXTS[kind];
  const why =
    kind === 'password' ? '服务器拒绝了上次的密码' : tab.error?.includes(PASSPHRASE_MISSING) ? '私钥需要口令' : '上次的私钥口令不对';
  return {
    kind: 'prompt',
    title: texts.title,
    sub: `${tab.title} · ${why}`,
    label: `${tab.user}@${tab.host}:${tab.port}`,
    placeholder: texts.placeholder,
    secret: true,
    okLabel: '连接',
    check: tab.profileId ? texts.check : undefined,
    onOk: (secret, remember) => {
      useShell.getState().reconnectWithSecret(tab.id, secret);
      if (remember && tab.profileId) void storeSecret(tab.profileId, secret, texts.saved);
    },
  };
}

async function storeSecret(profileId: string, secret: string, saved: string): Promise<void> {
  try {
    const n = Number(await backend.credentialsSet([profileId], secret));
    if (n > 0) useToast.getState().show(saved, 'ok');
    else useToast.getState().show('没有写入任何会话', 'warn');
  } catch (err) {
    useToast.getState().show(failureText(err), 'warn');
    return;
  }
  await useShell.getState().refreshProfiles();
}

function PaneFeedback({ tab, onAsk }: { tab: Tab; onAsk(ask: Ask): void }) {
  if (tab.status === 'connecting') {
    return (
      <div className="pane-status" role="status">
        <span className="pane-spin" />
        正在建立连接…
      </div>
    );
  }
  if (tab.status !== 'closed' && tab.status !== 'error') return null;
  const failed = tab.status === 'error';
  const shell = useShell.getState();
  const trust = () => {
    backend
      .hostKeyForget(tab.host, tab.port)
      .catch(() => undefined)
      .then(() => useShell.getState().reconnect(tab.id));
  };
  return (
    <div className="pane-alert" role="alert">
      <span className="pane-alert-icon">
        <Icon name={failed ? 'warning' : 'info'} size={14} />
      </span>
      <div className="pane-alert-text">
        <div className="pane-alert-title">{failed ? '连接失败' : '连接已断开'}</div>
        <div className="pane-alert-msg mono">{tab.error || '远端关闭了会话'}</div>
      </div>
      <button
        type="button"
        className="btn btn-sm pane-btn"
        onClick={() => {
          const kind = shell.secretNeeded(tab.id);
          if (kind) onAsk(secretAsk(tab, kind));
          else shell.reconnect(tab.id);
        }}
      >
        重新连接
      </button>
      {offersTrust(tab.status, tab.error) ? (
        <button type="button" className="btn btn-sm btn-primary" title="忘记已记录的旧指纹，重新信任当前服务器公钥" onClick={trust}>
          信任新指纹
        </button>
      ) : null}
      <button type="button" className="btn btn-sm btn-ghost" onClick={() => shell.requestClose(tab.id)}>
        关闭
      </button>
    </div>
  );
}

export function TerminalPane({ tab, active }: { tab: Tab; active: boolean }) {
  const paneRef = useRef<HTMLDivElement>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const runtimeRef = useRef<PaneRuntime | null>(null);
  const [overlay, setOverlay] = useState<OverlayState | null>(null);
  const [findWanted, setFindWanted] = useState(false);
  const [findOpening, setFindOpening] = useState(0);
  const [find, setFind] = useState<FindState>(EMPTY_FIND);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [pasteText, setPasteText] = useState<string | null>(null);
  const [ask, setAsk] = useState<Ask | null>(null);
  const theme = useEffectiveTheme();
  const fontSize = useUiPrefs((s) => s.fontSize);
  const cursorBlink = useUiPrefs((s) => s.cursorBlink);
  const highlight = useUiPrefs((s) => s.highlight);

  // Counts the terminals made after the pane's first effects ran (the widget's module was
  // still loading): the effects below run again, so the late terminal takes the tab's state.
  const [lateMade, setLateMade] = useState(0);
  const tabRef = useRef(tab);
  tabRef.current = tab;

  const openFind = () => {
    setFindWanted(true);
    setFindOpening((n) => n + 1);
    setFind((f) => ({ ...f, result: null }));
  };

  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    let runtime: PaneRuntime | null = null;
    let gone = false;
    // While the widget's module loads, the session may open (opening waits only so long for
    // the pane's size): its first output and states are kept for the terminal made then.
    const held = widgetLoaded() ? undefined : sessionBus.holdSession(tab.id);
    const make = () => {
      const made = new PaneRuntime(host, tabRef.current, initialTheme(), {
        onOverlay: setOverlay,
        onFind: () => openFind(),
        onPasteConfirm: (text) => {
          setPasteText(text);
          made.kit.term.focus();
        },
        onMenu: (x, y) => setMenu({ x, y }),
      }, held);
      runtime = made;
      runtimeRef.current = made;
    };
    if (widgetLoaded()) {
      make();
    } else {
      loadWidget().then(
        () => {
          if (gone) return;
          make();
          setLateMade((n) => n + 1);
        },
        (err: unknown) => console.error('[terminal] 终端组件加载失败', err),
      );
    }
    return () => {
      gone = true;
      if (!runtime) held?.drop();
      runtimeRef.current = null;
      runtime?.dispose();
    };
    // one terminal for the life of the tab
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab.id]);

  useEffect(() => runtimeRef.current?.statusChanged(tab.status), [tab.status, lateMade]);
  // A reconnect ("重新连接", "信任新指纹") removes the button that had the focus: the terminal
  // takes it, so what is typed next reaches the session.
  const lastStatus = useRef(tab.status);
  useEffect(() => {
    const was = lastStatus.current;
    lastStatus.current = tab.status;
    if (tab.status === 'connecting' && (was === 'closed' || was === 'error') && active) {
      runtimeRef.current?.kit.term.focus();
    }
  }, [tab.status, active]);
  // A key file that needs a passphrase the tab has not got (a saved key login whose passphrase
  // is not stored) asks for it as soon as the login fails, once per tab and only while the tab
  // is in view; a later failure asks through "重新连接". Asking after the failure leaves keys
  // without a passphrase unasked.
  const passphraseAsked = useRef(false);
  useEffect(() => {
    if (passphraseAsked.current || !active || tab.status !== 'error') return;
    if (useShell.getState().secretNeeded(tab.id) !== 'passphrase') return;
    passphraseAsked.current = true;
    setAsk(secretAsk(tab, 'passphrase'));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab.status, tab.error, active]);
  useEffect(() => runtimeRef.current?.showError(tab.status, tab.error), [tab.status, tab.error, lateMade]);
  useEffect(() => runtimeRef.current?.setTheme(theme), [theme, lateMade]);
  useEffect(() => runtimeRef.current?.setFontSize(fontSize), [fontSize, lateMade]);
  useEffect(() => runtimeRef.current?.setCursorBlink(cursorBlink), [cursorBlink, lateMade]);
  useEffect(() => runtimeRef.current?.highlightChanged(), [highlight, lateMade]);
  useEffect(() => {
    runtimeRef.current?.setActive(active);
    // only the terminal in view keeps a GPU renderer
    runtimeRef.current?.kit.setShown(active);
    if (!active) {
      // the confirmation belongs to this pane only while the user looks at it
      setPasteText(null);
      setMenu(null);
      return;
    }
    const runtime = runtimeRef.current;
    // The focus comes a frame later: a dialog opened meanwhile (a close to confirm, the
    // connection dialog) keeps it, or the keys meant for the dialog would reach the shell. A
    // question of a tab in the background holds nothing.
    runtime?.fitSoon(() => {
      if (!layerHoldsKeyboard()) runtime.kit.term.focus();
    });
  }, [active, lateMade]);

  const runtime = runtimeRef.current;
  const focusTerm = () => runtimeRef.current?.kit.term.focus();
  return (
    <div ref={paneRef} className={'pane' + (active ? ' is-active' : '')} data-tab={tab.id}>
      <div ref={hostRef} className="term-host" />
      <PaneFeedback tab={tab} onAsk={setAsk} />
      {ask ? (
        <AskDialog
          ask={ask}
          shown={active}
          onClose={() => {
            setAsk(null);
            focusTerm();
          }}
        />
      ) : null}
      {findWanted && active && runtime ? (
        <SearchBar
          search={runtime.kit.search}
          theme={theme}
          find={find}
          focusToken={findOpening}
          onChange={(patch) => setFind((f) => ({ ...f, ...patch }))}
          onClose={() => {
            setFindWanted(false);
            focusTerm();
          }}
          onStep={focusTerm}
        />
      ) : null}
      <CompletionOverlay
        state={overlay}
        onSelect={(i) => runtimeRef.current?.overlaySelect(i)}
        onPick={(i) => runtimeRef.current?.overlayPick(i)}
      />
      {pasteText !== null && active ? (
        <PasteConfirm
          text={pasteText}
          pane={paneRef}
          onCancel={() => {
            setPasteText(null);
            focusTerm();
          }}
          onConfirm={() => {
            const text = pasteText;
            setPasteText(null);
            runtimeRef.current?.paste(text);
            focusTerm();
          }}
        />
      ) : null}
      {menu && runtime ? (
        <TermMenu
          x={menu.x}
          y={menu.y}
          hasSelection={runtime.kit.term.hasSelection()}
          onClose={() => setMenu(null)}
          onCopy={() => runtime.copySelection()}
          onPaste={() => runtime.pasteFromClipboard()}
          onFind={openFind}
          onSelectAll={() => runtime.kit.term.selectAll()}
          onClear={() => runtime.kit.term.clear()}
        />
      ) : null}
    </div>
  );
}
