// The working part of one terminal pane, apart from what it draws: the widget bound to the
// tab's session. Output events are decoded and written through the log highlighter; typed
// text goes through the completion controller to `session_write`; the widget's size is
// kept equal to its host element and reported; OSC 7 sets the tab's working folder; the
// terminal's own keys, pastes and right-clicks are handled here and what needs a view
// (find bar, paste confirmation, menu, completion overlay) is handed to the pane.
import { backend } from '../client/backend';
import { clipboard, failureText, type ClipboardKind } from '../client/bridge';
import { sessionBus, type HeldEvents, type SessionListener } from '../client/sessionBus';
import { useShell, type Tab, type TabStatus } from '../state/shell';
import { useUiPrefs } from '../state/prefs';
import type { EffectiveTheme } from '../state/theme';
import { useInspect } from '../state/inspect';
import { useHistoryCache } from '../state/history';
import { useToast } from '../state/toast';
import { LogHighlighter, highlightPalette } from '../highlight/LogHighlighter';
import { CompletionController, type OverlayState } from '../completion/CompletionController';
import { createRemoteSource } from '../completion/remote';
import { createTerminal, type TerminalKit } from './kit';
import { setTermProbe, termHandles } from './handles';
import { terminalTheme } from './themes';
import { OutputDecoder } from './outputText';
import { parseOsc7 } from './osc7';
import { routeTermKey } from './keys';
import { cleanPaste, needsConfirm } from './paste';
import { errorLine } from './feedback';
import { DrawnAck, sendDrawnAck } from './drawnAck';
import { OutputPump, PIECE } from './outputPump';
import { afterTyping, keyTyped, outputWritten, ownerGone, pieceSize, takeNow } from './typing';
import { exposeTestHooks } from '../testHooks';

export interface PaneEvents {
  onOverlay(state: OverlayState | null): void;
  onFind(): void;
  onPasteConfirm(text: string): void;
  onMenu(x: number, y: number): void;
}

interface Size {
  cols: number;
  rows: number;
}

const INSPECT_DELAY_MS = 250;
/** How long a selection must stay unchanged before it becomes the primary selection. */
const PRIMARY_SETTLE_MS = 50;
/** A middle click's paste whose selection owner has not begun to answer by then is dropped:
 * typed later, it would land in whatever holds the terminal then (another program, a password
 * prompt). An owner that has begun is waited for: a selection of several MB comes in parts and
 * takes seconds. */
export const MIDDLE_PASTE_MS = 1000;
/** The limit in force: the window's tests lengthen it where a loaded machine, not the
 * limit, is what they would measure. */
export const middlePaste = { limitMs: MIDDLE_PASTE_MS };
exposeTestHooks({ __middlePaste: middlePaste });
export const MIDDLE_PASTE_LATE = '中键粘贴超时：选中内容的程序未及时响应，已取消粘贴';
/** The host takes no text past 16 MB from another program (a program that sends without end
 * would fill the memory) and says so with this failure. */
const CLIPBOARD_TOO_LARGE = 'the selection is too large';
export const MIDDLE_PASTE_TOO_LARGE = '中键粘贴已取消：选中的内容超过 16 MB';
export const PASTE_TOO_LARGE = '粘贴已取消：剪贴板的内容超过 16 MB';
const tooLarge = (reason: unknown) => failureText(reason) === CLIPBOARD_TOO_LARGE;

const encoder = new TextEncoder();
const ignore = () => undefined;

export class PaneRuntime {
  readonly kit: TerminalKit;
  private readonly id: string;
  private readonly scope: string;
  private readonly decoder = new OutputDecoder();
  private readonly drawn: DrawnAck;
  private readonly pump: OutputPump;
  private readonly highlighter: LogHighlighter;
  private readonly controller: CompletionController;
  private readonly stops: Array<() => void> = [];
  private theme: EffectiveTheme;
  private connected: boolean;
  private status: TabStatus | null = null;
  private lastError: string | null = null;
  private reported: Size | null = null;
  private frame = 0;
  private inspectTimer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;
  // the highlighter's writes into the widget not yet parsed, and who waits for none to be left
  private unparsed = 0;
  private parsedWaiters: Array<() => void> = [];
  private readonly parsedOne = () => {
    this.unparsed--;
    if (this.unparsed === 0 && this.parsedWaiters.length) {
      for (const go of this.parsedWaiters.splice(0)) go();
    }
  };
  private primaryTimer: ReturnType<typeof setTimeout> | null = null;
  // a middle click was answered: the web view's own paste that follows it is dropped
  private middlePressed = false;
  // the middle button went down in this terminal and is not up yet
  private middleDown = false;
  // the primary button went down in this terminal (a selection may follow)
  private selecting = false;

  /** `held`: the tab's events that came before the pane could be made, taken over here. */
  constructor(
    host: HTMLElement,
    tab: Tab,
    theme: EffectiveTheme,
    private readonly events: PaneEvents,
    held?: HeldEvents,
  ) {
    this.id = tab.id;
    this.scope = `${tab.user}@${tab.host}:${tab.port}`;
    this.drawn = new DrawnAck(sendDrawnAck(this.id));
    this.pump = new OutputPump(
      (bytes, seq, eventEnd) => this.onOutput(bytes, seq, eventEnd),
      undefined,
      () => pieceSize(PIECE),
      (go) =>
        afterTyping(() => {
          if (this.unparsed === 0) go();
          else this.parsedWaiters.push(go);
        }),
      takeNow,
    );
    this.theme = theme;
    this.connected = tab.status === 'connected';
    const prefs = useUiPrefs.getState();
    this.kit = createTerminal(host, { fontSize: prefs.fontSize, cursorBlink: prefs.cursorBlink, theme });
    const term = this.kit.term;

    this.highlighter = new LogHighlighter({
      enabled: () => useUiPrefs.getState().highlight,
      palette: () => highlightPalette(this.theme),
      write: (text) => {
        this.unparsed++;
        // output after a key here may be its echo: tabs out of view wait until it is drawn
        const echo = outputWritten(this);
        term.write(
          text,
          echo
            ? () => {
                this.parsedOne();
                // the echo of a key is drawn now, not a frame later
                this.kit.drawNow();
                echo();
              }
            : this.parsedOne,
        );
      },
    });
    this.controller = new CompletionController({
      term,
      history: () => useHistoryCache.getState().entries(this.scope),
      enabled: () => useUiPrefs.getState().completion,
      connected: () => this.connected,
      onRecord: (text) => {
        if (useUiPrefs.getState().historyRecord) useHistoryCache.getState().add(this.scope, text);
      },
      onUi: (state) => this.events.onOverlay(state),
      write: (text) => this.send(text),
      remote: createRemoteSource(this.id, () => useShell.getState().tabs.find((t) => t.id === this.id)?.cwd),
    });

    const subs = [
      term.onData((text) => this.controller.feed(text)),
      term.onBinary((data) => this.sendBytes(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff))),
      term.onScroll(() => this.controller.hideGhost()),
      term.onResize(({ cols, rows }) => {
        backend.sessionResize(this.id, cols, rows).catch(ignore);
      }),
      term.parser.registerOscHandler(7, (data) => {
        const cwd = parseOsc7(data);
        if (cwd !== null) useShell.getState().patchTab(this.id, { cwd });
        return true;
      }),
    ];
    for (const s of subs) this.stops.push(() => s.dispose());
    term.attachCustomKeyEventHandler((e) => this.onKey(e));

    termHandles.set(this.id, {
      term,
      fit: this.kit.fit,
      search: this.kit.search,
      openSearch: () => this.events.onFind(),
      clear: () => term.clear(),
      focus: () => term.focus(),
      send: (text) => this.send(text),
      complete: () => this.controller.openComplete(),
      history: () => this.controller.openHistory(),
    });
    setTermProbe(this.id, { debug: () => this.controller.debug(), renderer: () => this.kit.renderer() });

    const observer = new ResizeObserver(() => {
      this.fitNow();
      this.controller.hideGhost();
    });
    observer.observe(host);
    this.stops.push(() => observer.disconnect());

    const onPaste = (e: ClipboardEvent) => this.onNativePaste(e);
    const onMenu = (e: MouseEvent) => {
      e.preventDefault();
      this.events.onMenu(e.clientX, e.clientY);
    };
    const onPress = (e: MouseEvent) => this.onMousePress(e);
    const onKeyDown = () => {
      this.middlePressed = false;
    };
    // The web view starts a paste of the primary selection of its own when the middle button
    // comes up, which may read it from the desktop a second time while our own read waits for
    // its answer. The release is the widget's as before (mouse reports); the web view's paste
    // is left out.
    const onMiddleUp = (e: MouseEvent) => {
      if (e.button !== 1 || !this.middleDown) return;
      this.middleDown = false;
      e.preventDefault();
    };
    host.addEventListener('paste', onPaste, true);
    host.addEventListener('contextmenu', onMenu);
    host.addEventListener('mousedown', onPress, true);
    host.addEventListener('keydown', onKeyDown, true);
    const selection = term.onSelectionChange(() => this.selectionChanged());
    // On a mouse release the widget hands its selection to the web view as well, which
    // offers it in its own way (line breaks lost): ours is offered after it.
    const onRelease = () => {
      if (this.selecting && term.hasSelection()) this.selectionChanged();
      this.selecting = false;
    };
    host.ownerDocument.addEventListener('mouseup', onRelease);
    host.ownerDocument.addEventListener('mouseup', onMiddleUp, true);
    this.stops.push(() => {
      host.removeEventListener('paste', onPaste, true);
      host.removeEventListener('contextmenu', onMenu);
      host.removeEventListener('mousedown', onPress, true);
      host.removeEventListener('keydown', onKeyDown, true);
      selection.dispose();
      host.ownerDocument.removeEventListener('mouseup', onRelease);
      host.ownerDocument.removeEventListener('mouseup', onMiddleUp, true);
      if (this.primaryTimer !== null) clearTimeout(this.primaryTimer);
    });

    const listener: SessionListener = {
      onData: (bytes, seq) => this.pump.push(bytes, seq),
      onState: (state) => {
        this.pump.flush(); // output before a state change is written before it is acted on
        this.onState(state);
      },
      onError: (message) => {
        this.pump.flush();
        useShell.getState().patchTab(this.id, { error: message });
      },
    };
    this.stops.push(sessionBus.subscribeSession(this.id, listener));

    useHistoryCache.getState().load(this.scope).catch(ignore);
    this.statusChanged(tab.status);
    this.fitSoon();
    // as if they came now, in the order they came (nothing can come in between)
    held?.drainInto(listener);
  }

  // --- output and state ----------------------------------------------------------------

  /** One piece of a data event; `eventEnd` (the event's size) when it is the event's last. */
  private onOutput(bytes: Uint8Array, seq: number, eventEnd: number | null): void {
    const text = this.decoder.decode(bytes);
    if (text !== '') {
      this.highlighter.feed(text);
      this.controller.output(text);
    }
    if (eventEnd === null) return;
    const taken = this.drawn.mark(seq, eventEnd);
    // The widget runs write callbacks in order, once it has parsed what came before. With
    // nothing of ours waiting there the event is taken in now: an empty write would use up
    // the widget's quick path for output that follows a keystroke (parsed at once instead of
    // in a later task), and a typed key's echo, held back by the highlighter until its line
    // settles, would then wait a task more.
    if (this.unparsed === 0) taken();
    else this.kit.term.write('', taken);
  }

  private onState(state: string): void {
    if (state !== 'connecting' && state !== 'connected' && state !== 'closed' && state !== 'error') return;
    this.connected = state === 'connected';
    // a new session under this tab numbers its output from 1 again (in order with its events)
    if (state === 'connecting') this.drawn.reset();
    useShell.getState().patchTab(this.id, { status: state });
  }

  /** Follows the tab's status, whichever way it changed (event or open result). */
  statusChanged(status: TabStatus): void {
    const prev = this.status;
    if (status === prev) return;
    this.status = status;
    this.connected = status === 'connected';
    if (this.inspectTimer !== null) {
      clearTimeout(this.inspectTimer);
      this.inspectTimer = null;
    }
    if (status === 'connecting') {
      // a reconnect starts on a clean screen
      if (prev !== null && prev !== 'connecting') this.kit.term.reset();
    } else if (status === 'connected') {
      this.lastError = null;
      this.inspectTimer = setTimeout(() => {
        this.inspectTimer = null;
        useInspect.getState().fetch(this.id).catch(ignore);
      }, INSPECT_DELAY_MS);
    } else {
      this.controller.reset();
    }
  }

  /** Writes a new failure text of the tab into the terminal, once per run of failures. */
  showError(status: TabStatus, error: string | undefined): void {
    if (status !== 'error' || !error || error === this.lastError) return;
    this.lastError = error;
    this.highlighter.flush();
    this.kit.term.write(errorLine(error));
  }

  // --- input ---------------------------------------------------------------------------

  send(text: string): void {
    if (text) this.sendBytes(encoder.encode(text));
  }

  private sendBytes(bytes: Uint8Array): void {
    if (bytes.length) backend.sessionWrite(this.id, bytes).catch(ignore);
  }

  private onKey(e: KeyboardEvent): boolean {
    if (e.type !== 'keydown') return true;
    keyTyped(this);
    if (this.controller.key(e) === false) {
      e.preventDefault();
      e.stopPropagation();
      return false;
    }
    const term = this.kit.term;
    const action = routeTermKey(e, {
      hasSelection: term.hasSelection(),
      fullScreen: term.buffer.active.type === 'alternate',
    });
    if (action === 'widget') return true;
    if (action === 'window') return false;
    e.preventDefault();
    const prefs = useUiPrefs.getState();
    switch (action) {
      case 'find':
        this.events.onFind();
        break;
      case 'paste':
        this.pasteFromClipboard();
        break;
      case 'copy':
        this.copySelection();
        break;
      case 'copyDeselect':
        this.copyAndDeselect();
        break;
      case 'clear':
        term.clear();
        break;
      case 'fontUp':
        prefs.bumpFont(1);
        break;
      case 'fontDown':
        prefs.bumpFont(-1);
        break;
      case 'fontReset':
        prefs.setFontSize(13);
        break;
    }
    return false;
  }

  // --- clipboard -----------------------------------------------------------------------
  // The clipboards are the desktop's, read and written through the host: the system
  // clipboard for copy and paste, the primary selection for select and middle click.

  copySelection(): void {
    const text = this.kit.term.getSelection();
    if (text) clipboard.writeText(text).catch(ignore);
  }

  /** Ctrl+C with a selection: a copy that drops the selection, so that the next Ctrl+C is an
   * interrupt again. The primary selection keeps the text (an empty selection is not offered). */
  private copyAndDeselect(): void {
    this.copySelection();
    this.kit.term.clearSelection();
  }

  /** Reads the clipboard (or the primary selection) and makes a paste request with it. */
  pasteFromClipboard(kind: ClipboardKind = 'clipboard'): void {
    clipboard.readText(kind).then(
      (text) => {
        if (!this.disposed && text) this.requestPaste(text);
      },
      (reason) => {
        if (!this.disposed && tooLarge(reason)) useToast.getState().show(PASTE_TOO_LARGE);
      },
    );
  }

  /** A middle click's paste of the primary selection, or, when its owner's text has not
   * begun to come within `middlePaste.limitMs` or is too large, a word to the user instead
   * (the host gives the owner up and drops whatever it sends later). */
  private pastePrimary(): void {
    clipboard.readText('primary', middlePaste.limitMs).then(
      (text) => {
        if (!this.disposed && text) this.requestPaste(text);
      },
      (reason) => {
        if (!this.disposed) useToast.getState().show(tooLarge(reason) ? MIDDLE_PASTE_TOO_LARGE : MIDDLE_PASTE_LATE);
      },
    );
  }

  /** A paste of several lines is shown for confirmation first. */
  requestPaste(text: string): void {
    if (needsConfirm(text)) this.events.onPasteConfirm(text);
    else this.paste(text);
  }

  /**
   * The widget's own paste: line breaks become CR, bracketed when the program asked. Every
   * paste ends here, and ESC and CSI stay out of it: a pasted ESC "[201~" would end the
   * bracket early and run what follows as typed keys.
   */
  paste(text: string): void {
    this.kit.term.paste(cleanPaste(text));
  }

  // A selection is offered as the primary selection, line breaks kept, once it has settled
  // (a drag changes it on every move).
  private selectionChanged(): void {
    if (this.primaryTimer !== null) clearTimeout(this.primaryTimer);
    this.primaryTimer = setTimeout(() => {
      this.primaryTimer = null;
      if (this.disposed) return;
      const text = this.kit.term.getSelection();
      if (text) clipboard.writeText(text, 'primary').catch(ignore);
    }, PRIMARY_SETTLE_MS);
  }

  // The middle button pastes the primary selection, as in every X terminal. A program that
  // asked for mouse reports gets the click instead, unless Shift is held.
  private onMousePress(e: MouseEvent): void {
    this.selecting = e.button === 0;
    this.middlePressed = e.button === 1;
    this.middleDown = e.button === 1;
    if (e.button !== 1) return;
    const term = this.kit.term;
    if (term.modes.mouseTrackingMode !== 'none' && !e.shiftKey) return;
    e.preventDefault();
    e.stopPropagation();
    term.focus();
    this.pastePrimary();
  }

  private onNativePaste(e: ClipboardEvent): void {
    // The web view follows a middle click with a paste of its own: the click has been
    // answered above already.
    if (this.middlePressed) {
      this.middlePressed = false;
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    const text = e.clipboardData?.getData('text/plain') ?? '';
    if (!text) return;
    // the widget would paste the text as it came: it goes through our paste instead
    e.preventDefault();
    e.stopPropagation();
    this.requestPaste(text);
  }

  // --- size, look ----------------------------------------------------------------------

  /** Fits the widget to its host and reports a changed size; a pane without room does nothing. */
  fitNow(): void {
    if (this.disposed) return;
    const { term, fit } = this.kit;
    try {
      const d = fit.proposeDimensions();
      if (!d || !Number.isFinite(d.cols) || !Number.isFinite(d.rows) || d.cols < 2 || d.rows < 1) return;
      fit.fit();
      const size = { cols: term.cols, rows: term.rows };
      if (this.reported && this.reported.cols === size.cols && this.reported.rows === size.rows) return;
      this.reported = size;
      useShell.getState().setPaneSize(this.id, size.cols, size.rows);
    } catch {
      /* not laid out */
    }
  }

  /** Fits in the next animation frame (after a font change, on becoming active, at start). */
  fitSoon(then?: () => void): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.fitNow();
      then?.();
    });
  }

  setTheme(theme: EffectiveTheme): void {
    if (theme === this.theme) return;
    this.theme = theme;
    const term = this.kit.term;
    term.options.theme = terminalTheme(theme);
    try {
      term.refresh(0, term.rows - 1);
    } catch {
      /* drawn on the next frame anyway */
    }
  }

  setFontSize(size: number): void {
    if (this.kit.term.options.fontSize === size) return;
    this.kit.term.options.fontSize = size;
    this.fitSoon();
  }

  setCursorBlink(on: boolean): void {
    this.kit.term.options.cursorBlink = on;
  }

  /** The tab came into view or went out of it: its output is taken whole or in pieces. */
  setActive(active: boolean): void {
    this.pump.setInPieces(!active);
  }

  highlightChanged(): void {
    this.highlighter.flush();
  }

  overlaySelect(i: number): void {
    this.controller.select(i);
  }

  overlayPick(i: number): void {
    this.controller.pick(i);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    if (this.frame) cancelAnimationFrame(this.frame);
    if (this.inspectTimer !== null) clearTimeout(this.inspectTimer);
    for (const stop of this.stops.splice(0)) stop();
    this.pump.dispose();
    ownerGone(this);
    termHandles.delete(this.id);
    setTermProbe(this.id, null);
    this.controller.dispose();
    this.highlighter.dispose();
    this.kit.dispose();
  }
}
