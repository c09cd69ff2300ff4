// Creates the terminal widget of one pane with its add-ons: fit, search, link detection
// and the GPU renderer. A link, whether found in the text or written by the server as a
// hyperlink sequence (OSC 8), is copied to the clipboard when clicked with Ctrl (or Meta)
// held, never opened. A plain click on it selects and focuses like any other click: the
// address of a hyperlink is not shown, and a server can cover the whole screen with one.
//
// The GPU renderer is optional. It is not loaded when the web view gives no WebGL context,
// and a renderer whose context is lost (the web view keeps only a limited number of live
// contexts, so many tabs push the oldest out) is dropped at once in favour of the standard
// renderer and the rows are drawn again, so no terminal is left blank. Only a terminal in
// view holds one: a hidden terminal gives its renderer up (a context with its glyph atlas
// and frame buffers costs tens of MiB, more where the web view's GL is a software
// rasteriser) and takes a new one when it is shown again; the new renderer draws every row
// in the frame that shows it. At most `MAX_GPU_TERMINALS` panes use it at a time; the
// others use the standard renderer.
//
// The widget keeps its scroll area (the scrollbar's length and place) level with its buffer
// by moving it on every line that scrolls, in the middle of parsing: under a flood that is
// once per line, about a third of the widget's parsing time in the window's web view. The
// kit has it follow once per animation frame instead (in time for the frame that draws the
// rows), and at once before anything reads it: a wheel turn, a press on the scrollbar, a
// scroll asked for in code. The widget has no option for this; the kit reaches the one
// inner part that does it (its viewport) and leaves a widget without that part as it is.
//
// Under a flood the web view's painting of the rows costs more than the widget's parsing.
// The kit puts the widget's row drawing behind a `DrawGate` (drawGate.ts): while much more
// than a screenful comes between two drawings, the rows (with the scroll area and the input
// element's position) are drawn at most every `FLOOD_DRAW_MS`; small output, output after a
// pause and anything after a key, a click, a wheel turn, a resize, a search or the tab coming
// into view draw at the next frame as before. And the widget's redraw of its selection after
// every line that scrolls, which builds every row once more per frame, is left out while
// there is no selection to draw, and waits with the rows while there is. Both reach inner
// parts of the widget (its render service and core) and leave a widget without them as it is.
//
// The standard renderer draws each row as runs of text, and the web view lays text out by
// the bidirectional algorithm: a server's override (U+202E) would reverse the rest of its
// run, so that `ls` shows invoice_<U+202E>fdp.exe as invoice_exe.pdf, and right-to-left
// letters would swap places. A terminal draws its cells in order: the style sheet overrides
// the letters' direction in the rows, and the kit leaves the explicit formatting characters,
// which no style turns off, out of the drawn text (`rowsInCellOrder`); the buffer keeps them,
// so a copy holds them. The GPU renderer draws cell by cell and needs neither.
//
// The standard renderer keeps the last selection it drew and draws it again at every resize
// (a maximise, a font change); told that the selection is gone, it took the highlight away
// but kept the selection for the next resize, which brought back a highlight of nothing
// selected. The kit has it forget a selection that is gone (`forgetGoneSelection`).
//
// A line that scrolls into the full scrollback is filled without new objects (lineCopy.ts),
// and what the widget has parsed is not kept in its write queue (writeQueue.ts).
//
// A composition that the web view ends without having started it (a character that GTK's
// input method commits by itself) is given its start, so that its text is sent once
// (imeCommit.ts).
//
// The widget's module is not part of the page's start: `loadWidget` loads it (the page asks
// for it once its first screen is up, and a pane made before that waits for it), and
// `createTerminal` needs it loaded.
import type { Terminal, ITerminalOptions } from '@xterm/xterm';
import type { FitAddon } from '@xterm/addon-fit';
import type { SearchAddon } from '@xterm/addon-search';
import type { WebglAddon } from '@xterm/addon-webgl';
import { terminalTheme } from './themes';
import { DrawGate, FLOOD_SCREENS } from './drawGate';
import { copyLinesInPlace } from './lineCopy';
import { dropParsedWrites } from './writeQueue';
import { startLoneCompositions } from './imeCommit';
import { clipboard } from '../client/bridge';
import type { EffectiveTheme } from '../state/theme';

export const TERMINAL_FONT = '"Cascadia Code", "Cascadia Mono", "JetBrains Mono", "Sarasa Mono SC", Consolas, monospace';
export const SCROLLBACK = 20000;
/** Live WebGL contexts are a scarce resource of the web view (Chromium allows 16). */
export const MAX_GPU_TERMINALS = 8;

export interface KitOptions {
  fontSize: number;
  cursorBlink: boolean;
  theme: EffectiveTheme;
}

export interface TerminalKit {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  /** "gpu" while the GPU renderer draws, else "dom". */
  renderer(): 'gpu' | 'dom';
  /** In view (the GPU renderer is taken when one can be had) or hidden (none is held). */
  setShown(shown: boolean): void;
  /** Draws the rows waiting for the next frame now (not while a flood holds them back). */
  drawNow(): void;
  dispose(): void;
}

let gpuInUse = 0;

type Widget = typeof import('./widget');
let widget: Widget | null = null;
let loading: Promise<Widget> | null = null;

/** Loads the widget's module, once for the page. */
export function loadWidget(): Promise<Widget> {
  loading ??= import('./widget').then((m) => (widget = m));
  return loading;
}

/** Whether `createTerminal` can run now, without waiting for `loadWidget`. */
export function widgetLoaded(): boolean {
  return widget !== null;
}

export function terminalOptions(o: KitOptions): ITerminalOptions {
  return {
    fontFamily: TERMINAL_FONT,
    fontSize: o.fontSize,
    lineHeight: 1.34,
    letterSpacing: 0,
    cursorBlink: o.cursorBlink,
    cursorStyle: 'bar',
    cursorWidth: 2,
    scrollback: SCROLLBACK,
    scrollOnUserInput: true,
    allowProposedApi: true,
    drawBoldTextInBrightColors: true,
    rightClickSelectsWord: false,
    theme: terminalTheme(o.theme),
    // without a handler the widget asks an English confirm() and opens a new window
    linkHandler: { activate: copyLink },
  };
}

export function copyLink(event: MouseEvent, uri: string): void {
  if (!event.ctrlKey && !event.metaKey) return;
  clipboard.writeText(uri).catch(() => undefined);
}

interface ScrollArea {
  _sync(ydisp?: number): void;
  scrollLines(disp: number): void;
  scrollToLine(line: number, disableSmoothScroll?: boolean): void;
}

function scrollArea(term: Terminal): ScrollArea | null {
  const core = (term as unknown as { _core?: { _viewport?: ScrollArea } })._core;
  const v = core?._viewport;
  return v && typeof v._sync === 'function' && typeof v.scrollLines === 'function' &&
    typeof v.scrollToLine === 'function'
    ? v
    : null;
}

/**
 * Lets the scroll area follow the buffer once per frame (in the frame that draws the rows,
 * when `later` holds it back with them); returns what undoes the listeners.
 */
export function scrollAreaPerFrame(
  term: Terminal,
  host: HTMLElement,
  later: (fn: () => void) => void = (fn) => fn(),
): () => void {
  const area = scrollArea(term);
  if (!area) return () => undefined;
  const sync = area._sync.bind(area);
  const scrollLines = area.scrollLines.bind(area);
  const scrollToLine = area.scrollToLine.bind(area);
  let frame = 0;
  // asked for and not done yet (its frame may have passed while the rows are held back)
  let due = false;
  const follow = () => {
    if (!due) return;
    due = false;
    sync();
  };
  const now = () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    follow();
  };
  // Called without a line when the buffer scrolled; with one from the widget's own
  // once-a-frame follow-up (a resize, a buffer switch), which stays as it is.
  area._sync = (ydisp?: number) => {
    if (ydisp !== undefined) {
      sync(ydisp);
      return;
    }
    due = true;
    if (!frame) {
      frame = requestAnimationFrame(() => {
        frame = 0;
        later(follow);
      });
    }
  };
  area.scrollLines = (disp) => {
    now();
    scrollLines(disp);
  };
  area.scrollToLine = (line, disableSmoothScroll) => {
    now();
    scrollToLine(line, disableSmoothScroll);
  };
  host.addEventListener('wheel', now, { capture: true, passive: true });
  host.addEventListener('mousedown', now, true);
  return () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    due = false;
    host.removeEventListener('wheel', now, { capture: true });
    host.removeEventListener('mousedown', now, true);
  };
}

// The bidirectional formatting characters: those the widget gives a cell of their own (the
// isolates and the Arabic letter mark), and those it joins to the character before them.
const FORMAT_ANY = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/;
const FORMAT_IN_CELL = /[\u061c\u2066-\u2069]/g;
const FORMAT_JOINED = /[\u200e\u200f\u202a-\u202e]/g;

/**
 * The runs of a row as the standard renderer made them, with the bidirectional formatting
 * characters left out: one joined to a character goes, one in a cell of its own becomes a
 * blank that takes the cell (the run's spacing was reckoned for a character drawing nothing,
 * so it takes the rows' own spacing again; such a run holds only cells like it).
 */
function withoutFormatting(runs: HTMLElement[]): HTMLElement[] {
  for (const run of runs) {
    const text = run.textContent;
    if (!text || !FORMAT_ANY.test(text)) continue;
    const joined = text.replace(FORMAT_JOINED, '');
    const shown = joined.replace(FORMAT_IN_CELL, '\u00a0');
    if (shown !== joined) run.style.letterSpacing = '';
    run.textContent = shown;
  }
  return runs;
}

interface RowFactory {
  createRow(...args: unknown[]): HTMLElement[];
}
const rowsInOrder = new WeakSet<object>();

/**
 * Has the standard renderer draw rows without the bidirectional formatting characters. The
 * renderer is made anew whenever the GPU renderer goes, so the change goes to the maker of
 * its rows that every one of them shares; a widget without those parts is left as it is.
 */
export function rowsInCellOrder(term: Terminal): void {
  const service = widgetCore(term)?._renderService as { _renderer?: { value?: { _rowFactory?: RowFactory } } } | undefined;
  const factory = service?._renderer?.value?._rowFactory;
  const shared = factory ? (Object.getPrototypeOf(factory) as RowFactory) : null;
  if (!shared || typeof shared.createRow !== 'function' || rowsInOrder.has(shared)) return;
  rowsInOrder.add(shared);
  const createRow = shared.createRow;
  shared.createRow = function (this: RowFactory, ...args: unknown[]) {
    return withoutFormatting(createRow.apply(this, args));
  };
}

interface SelectionDrawer {
  handleSelectionChanged(start: unknown, end: unknown, columnSelectMode: boolean): void;
  _selectionRenderModel?: { clear?(): void };
}
const forgetting = new WeakSet<object>();

/**
 * Has the standard renderer forget its selection when told there is none, so that a resize
 * draws what is selected then. As with the rows, the change goes to what every renderer made
 * anew shares; a widget without those parts is left as it is.
 */
export function forgetGoneSelection(term: Terminal): void {
  const service = widgetCore(term)?._renderService as { _renderer?: { value?: SelectionDrawer } } | undefined;
  const renderer = service?._renderer?.value;
  if (!renderer || typeof renderer._selectionRenderModel?.clear !== 'function') return;
  const shared = Object.getPrototypeOf(renderer) as SelectionDrawer;
  if (typeof shared.handleSelectionChanged !== 'function' || forgetting.has(shared)) return;
  forgetting.add(shared);
  const handle = shared.handleSelectionChanged;
  shared.handleSelectionChanged = function (this: SelectionDrawer, start, end, columnSelectMode) {
    if (!start || !end) this._selectionRenderModel?.clear?.();
    handle.call(this, start, end, columnSelectMode);
  };
}

interface RowRenderer {
  _renderDebouncer?: {
    refresh(start: number | undefined, end: number | undefined, count: number): void;
    // the frame it waits for, and what that frame runs
    _animationFrame?: number;
    _innerRefresh?(): void;
  };
  handleSelectionChanged?(start: unknown, end: unknown, columnSelectMode: boolean): void;
}

interface WidgetCore {
  _renderService?: RowRenderer;
  _syncTextArea?(): void;
}

function widgetCore(term: Terminal): WidgetCore | null {
  return (term as unknown as { _core?: WidgetCore })._core ?? null;
}

type Cell = [number, number] | undefined;
const selectionShown = (start: Cell, end: Cell) =>
  !!start && !!end && (start[0] !== end[0] || start[1] !== end[1]);

/**
 * The widget redraws its selection after every line that scrolls, and for the standard
 * renderer that means building every row again in the next frame (once more than the frame
 * builds them anyway), with or without a selection. Here a redraw with no selection before
 * and none after is left out, and one with a selection goes with the rows while the gate
 * holds them back (the latest one only, in the frame that draws them). Returns what undoes
 * it; a widget without those parts is left as it is.
 */
export function selectionWithRows(term: Terminal, gate: Pick<RowGate, 'later' | 'holding'> | null): () => void {
  const service = widgetCore(term)?._renderService;
  const handle = service?.handleSelectionChanged;
  if (!service || typeof handle !== 'function') return () => undefined;
  let shown = true; // not known at first: the first redraw goes through
  let latest: [unknown, unknown, boolean] | null = null;
  let frame = 0;
  const draw = () => {
    const args = latest;
    latest = null;
    if (args) handle.call(service, ...args);
  };
  // in the frame that draws the held rows (asked for before them, so it runs first)
  const withRows = () => {
    if (!frame)
      frame = requestAnimationFrame(() => {
        frame = 0;
        draw();
      });
  };
  service.handleSelectionChanged = (start, end, columnSelectMode) => {
    const now = selectionShown(start as Cell, end as Cell);
    if (!now && !shown) return;
    shown = now;
    latest = [start, end, columnSelectMode];
    if (gate?.holding()) gate.later(withRows);
    else draw();
  };
  return () => {
    latest = null;
    if (frame) cancelAnimationFrame(frame);
    delete service.handleSelectionChanged;
  };
}

/**
 * Puts the widget's row drawing behind a `DrawGate`: what is written is counted, each frame
 * that draws is noted, and the rows, the scroll area and the input element's position wait
 * while the gate holds them. A key, a click or a wheel turn in `host`, a resize and a search
 * draw at the next frame. A widget without those parts is left as it is (null).
 */
export function gateRows(term: Terminal, host: HTMLElement, search: SearchAddon): RowGate | null {
  const core = widgetCore(term);
  const debouncer = core?._renderService?._renderDebouncer;
  if (!core || !debouncer || typeof debouncer.refresh !== 'function') return null;
  const refresh = debouncer.refresh;
  const gate = new DrawGate(
    (start, end, count) => refresh.call(debouncer, start, end, count),
    () => FLOOD_SCREENS * term.cols * term.rows,
  );
  debouncer.refresh = (start, end, count) => gate.rows(start, end, count);
  const syncTextArea = core._syncTextArea;
  const placeInput = typeof syncTextArea === 'function' ? () => syncTextArea.call(core) : null;
  if (placeInput) core._syncTextArea = () => gate.later(placeInput);
  const write = term.write;
  term.write = (data, callback) => {
    const n = data.length;
    gate.written(n);
    write.call(term, data, () => {
      gate.parsed(n);
      callback?.();
    });
  };
  const now = () => gate.now();
  const searches = (['findNext', 'findPrevious', 'clearDecorations'] as const).map((name) => {
    const f = search[name] as (...a: unknown[]) => unknown;
    search[name] = ((...a: unknown[]) => {
      gate.now();
      return f.apply(search, a);
    }) as never;
    return () => {
      search[name] = f as never;
    };
  });
  const subs = [term.onRender(() => gate.drawn()), term.onResize(now)];
  for (const kind of ['keydown', 'mousedown', 'wheel'] as const) host.addEventListener(kind, now, true);
  return {
    later: (fn) => gate.later(fn),
    holding: () => gate.holding(),
    now,
    undo() {
      for (const kind of ['keydown', 'mousedown', 'wheel'] as const) host.removeEventListener(kind, now, true);
      for (const s of subs) s.dispose();
      for (const s of searches) s();
      gate.dispose();
      debouncer.refresh = refresh;
      if (placeInput) core._syncTextArea = syncTextArea;
      term.write = write;
    },
  };
}

/**
 * Draws now the rows that the widget would draw at the next animation frame. The web view
 * shows a change made outside a frame sooner than one made in it: in the window under Xvfb,
 * text written into the terminal by a timer reached the screen 9-10 ms after the timer when
 * its rows were drawn at once, 20 ms after when they waited for the frame (p50). So a key's
 * echo is drawn as soon as it is parsed. Nothing happens while the gate holds the rows back
 * (a flood), when no frame is waited for, or when the widget lacks those parts.
 */
export function drawRowsNow(term: Terminal, gate: Pick<RowGate, 'holding'> | null): void {
  const debouncer = widgetCore(term)?._renderService?._renderDebouncer;
  if (!debouncer || typeof debouncer._innerRefresh !== 'function' || debouncer._animationFrame === undefined) return;
  if (gate?.holding()) return;
  cancelAnimationFrame(debouncer._animationFrame);
  debouncer._innerRefresh();
}

export interface RowGate {
  /** Runs `fn` now, or with the rows when they are held back. */
  later(fn: () => void): void;
  /** Whether the rows are held back now. */
  holding(): boolean;
  /** Draws at the next frame (what is held and what comes next). */
  now(): void;
  undo(): void;
}

/**
 * Stops the GPU renderer's cursor blink before it goes. The add-on stops that timer on blur
 * only, not when it is disposed: a renderer given up while its terminal has the focus (the
 * tab in view hidden by another, or closed) would go on redrawing every blink, holding the
 * terminal, its scrollback and its GL context for the life of the page.
 */
export function stopBlink(addon: WebglAddon): void {
  const renderer = (addon as unknown as { _renderer?: { handleBlur?(): void } })._renderer;
  try {
    renderer?.handleBlur?.();
  } catch {
    /* gone with its context */
  }
}

export function createTerminal(host: HTMLElement, o: KitOptions): TerminalKit {
  if (!widget) throw new Error('the terminal widget is not loaded yet (loadWidget)');
  const { Terminal, FitAddon, SearchAddon, WebLinksAddon, WebglAddon } = widget;
  const term = new Terminal(terminalOptions(o));
  copyLinesInPlace(term);
  const fit = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(new WebLinksAddon(copyLink));
  term.open(host);
  rowsInCellOrder(term);
  forgetGoneSelection(term);
  const gate = gateRows(term, host, search);
  const unfollow = scrollAreaPerFrame(term, host, gate?.later);
  const unselection = selectionWithRows(term, gate);
  const keepParsed = dropParsedWrites(term);
  const unlone = term.textarea ? startLoneCompositions(term.textarea) : () => undefined;

  let gpu: WebglAddon | null = null;
  // the web view gave no WebGL context: it never will, so a tab shown again does not ask
  let noWebgl = false;
  let shown = true;
  // the standard renderer draws the rows again (a hidden terminal once it is shown)
  const redraw = () => {
    try {
      term.refresh(0, term.rows - 1);
    } catch {
      /* disposed meanwhile */
    }
  };
  const dropGpu = () => {
    if (!gpu) return;
    const addon = gpu;
    gpu = null;
    gpuInUse--;
    try {
      stopBlink(addon);
      addon.dispose();
    } catch {
      /* already gone with its context */
    }
    redraw();
  };
  const takeGpu = () => {
    if (gpu || noWebgl || gpuInUse >= MAX_GPU_TERMINALS) return;
    try {
      const addon = new WebglAddon();
      addon.onContextLoss(() => dropGpu());
      term.loadAddon(addon);
      gpu = addon;
      gpuInUse++;
    } catch {
      noWebgl = true; // the standard renderer draws
    }
  };
  // The add-on itself waits 3 s for the context to come back before giving up; the rows
  // stay blank meanwhile. Lost means lost here: the standard renderer takes over at once.
  const onLost = (e: Event) => {
    if (!gpu || !(e.target instanceof HTMLCanvasElement)) return;
    e.preventDefault();
    setTimeout(dropGpu, 0);
  };
  host.addEventListener('webglcontextlost', onLost, true);
  takeGpu();

  return {
    term,
    fit,
    search,
    renderer: () => (gpu ? 'gpu' : 'dom'),
    setShown(on) {
      if (on === shown) return;
      shown = on;
      // a tab that comes into view draws at once
      if (on) gate?.now();
      if (on) takeGpu();
      else dropGpu();
    },
    drawNow() {
      if (shown) drawRowsNow(term, gate);
    },
    dispose() {
      unfollow();
      unselection();
      keepParsed();
      unlone();
      gate?.undo();
      host.removeEventListener('webglcontextlost', onLost, true);
      if (gpu) {
        stopBlink(gpu);
        gpu = null;
        gpuInUse--;
      }
      term.dispose();
    },
  };
}
