// The stack of what lies open over the page: dialogs, menus, questions. The top one of those
// in view holds the keyboard, and the keys are routed here, on the window, before any other
// key handler sees them (a dialog under it, the page's shortcuts, a focused terminal):
//
// - A layer takes the keyboard as it opens (its own first choice, else its first field, else
//   itself: a button given the keyboard unasked would be pressed by the next space typed) and
//   gives it back where it was when it goes, whatever closed it.
// - While it holds the keyboard, a key typed elsewhere (a terminal behind it, nowhere) never
//   reaches that place: the keyboard moves into the layer and a key that types text goes
//   with it, into the layer's field.
// - Only the layer holding the keyboard takes Esc (it closes it) and Enter (a focused button
//   is pressed at once; on the layer itself, its own Enter). A layer out of view (a question of
//   a background tab) holds nothing and takes no key; it takes the keyboard again when it is
//   back in view. With no layer holding it, every key goes where the keyboard is.
// - Tab and Shift+Tab move the keyboard among the layer's own controls, in the order they
//   stand, round from the last to the first and back: never out of the layer (the page behind
//   it, or out of the window past the page's last control), where the next key would only
//   bring it back to where it was.
// - A key that was down when the top layer changed (the Esc or Enter that closed or answered
//   one, the key whose press opened one) belongs to what was on top then: its repeats, its
//   press and its release go nowhere, until it is released and pressed anew.
// - A question (one that may come up while the user types: a close to confirm after Ctrl+W, a
//   passphrase after a failed login, a repeated address after Enter) takes only keys pressed
//   after it could be seen. The keys typed in the moment it comes into view, and those that go
//   on in one run with them or with keys typed before (no pause of `TYPING_PAUSE_MS` between
//   two), are held: they answer nothing, fill nothing and reach nothing else. The first key
//   after such a pause is the question's, as any later one. A question the user opened with a
//   click, or has clicked into, holds nothing back: the click was made looking at it. So does
//   one a click asked the back end for, opened by its answer (`answerOfClick`).
// - A layer that stands over one part of the page only (`over`: the paste confirmation over its
//   pane) holds the keyboard there alone: a key typed in that part, or nowhere, is taken as
//   typed on the layer itself (Enter its own Enter, Tab to its first control; no other key
//   reaches what lies under it) and the keyboard moves into it; a key typed in the rest of the
//   page goes where it was typed.
// - A layer that opens by itself (`unasked`: the start-up update check's) leaves the keyboard
//   where it is, and takes no key but a deliberate Esc (which closes it), until the user
//   clicks it.
// - When the keyboard passes to another terminal without the user looking (the active tab
//   closed by a key, the next tab's terminal in its place, `holdTypingRun`), the run of typing
//   going on was meant for the old one: no terminal takes a key of it.
//
// Used by AskDialog, the pop-up menus, the connection and import/export dialogs, the update
// dialog and the terminal panes.
import { useLayoutEffect, useRef } from 'react';
import { giveKeyboardBack, useKeyboardReturn } from './focusReturn';

/** A hold on the run of typing going on: armed at a time, over at the first key after a pause. */
interface Hold {
  since: number | null;
}

interface Layer {
  el: HTMLElement | null;
  setEl(el: HTMLElement | null): void;
  shown: boolean;
  /** opened by itself and not clicked yet: it holds no keyboard */
  waiting: boolean;
  hold: Hold;
  /** the element of the layer that last had the keyboard */
  last: HTMLElement | null;
  opts: LayerOptions;
  esc(): void;
}

export interface LayerOptions {
  /** In view (default true); a layer out of view holds no keyboard and takes no key. */
  shown?: boolean;
  /** The element that takes the keyboard as the layer opens or comes back into view. */
  first?(): HTMLElement | null;
  /** Enter while the layer itself (not a control in it) has the keyboard. */
  onEnter?(): void;
  /**
   * What the layer asks, when it is a question that may come up while the user types
   * (undefined: it is not one). A new value is a new question, held back as one.
   */
  question?: unknown;
  /** Opened by itself, not by the user: it leaves the keyboard where it is until clicked. */
  unasked?: boolean;
  /**
   * The part of the page the layer stands over, when it is not the whole page: keys typed in
   * it (or nowhere) are the layer's, as if typed on it; keys typed elsewhere are left alone.
   */
  over?(): HTMLElement | null;
}

/** The pause that ends a run of typing: a key after it was pressed by someone who could look. */
export const TYPING_PAUSE_MS = 500;

const stack: Layer[] = [];
// keys down now, and those of them that were down when the top layer changed
const down = new Set<string>();
const spent = new Set<string>();
// when the last key that types (not a lone modifier) went down, on the page's clock
let lastKeyAt = -Infinity;
// a mouse press or click is being handled: what it opens or changes, the user saw happen
let pointerAct = false;
// the run that was going on when the keyboard passed to another terminal
const handOver: Hold = { since: null };

const clock = () => performance.now();

// When a key went down: the time its event carries (when it was typed, however late a busy page
// gets to it) where that is on the page's clock, else now.
function keyTime(e: Event): number {
  const now = clock();
  return e.timeStamp > 0 && e.timeStamp <= now ? e.timeStamp : now;
}

/** Holds the run of typing from now on, unless a click made the change. */
function arm(hold: Hold): void {
  hold.since = pointerAct ? null : clock();
}

/**
 * Whether a key going down at `at` (the key before it went down at `before`) belongs to the run
 * `hold` keeps: it came within a pause of the arming or of the key before. The first key after a
 * pause ends the hold.
 */
function holds(hold: Hold, at: number, before: number): boolean {
  if (hold.since === null) return false;
  if (at - Math.max(hold.since, before) < TYPING_PAUSE_MS) return true;
  hold.since = null;
  return false;
}

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock']);
const keyOf = (e: { code?: string; key: string }) => e.code || e.key;
const FIELDS = 'input:not([type="hidden"]):not(:disabled), select:not(:disabled), textarea:not(:disabled)';
// what Tab may stop at: those of them that are enabled and not taken out of the order
const STOPS = 'button, input, select, textarea, a[href], [tabindex], [contenteditable="true"]';

function holder(): Layer | null {
  for (let i = stack.length - 1; i >= 0; i--) if (stack[i].shown && !stack[i].waiting) return stack[i];
  return null;
}

function topWaiting(): Layer | null {
  for (let i = stack.length - 1; i >= 0; i--) if (stack[i].shown && stack[i].waiting) return stack[i];
  return null;
}

function topChanged(): void {
  down.forEach((k) => spent.add(k));
}

function takeKeyboard(layer: Layer): void {
  const el = layer.el;
  if (!el || !el.isConnected) return;
  const last = layer.last;
  const to =
    (last?.isConnected && el.contains(last) ? last : null) ??
    layer.opts.first?.() ??
    el.querySelector<HTMLElement>(FIELDS) ??
    el;
  to.focus();
}

function tabStops(el: HTMLElement): HTMLElement[] {
  return [...el.querySelectorAll<HTMLElement>(STOPS)].filter(
    (c) =>
      c.tabIndex >= 0 &&
      !c.matches(':disabled, input[type="hidden"]') &&
      c.closest('[hidden], [inert]') === null,
  );
}

/**
 * Tab (or with `back` Shift+Tab) from `from` inside the layer: the keyboard goes to the next
 * control of the layer in order, round from the last to the first. A control that does not
 * take it (not drawn) is passed over; with none that does, it stays where it is.
 */
function tabWithin(layer: Layer, from: Element, back: boolean): void {
  const stops = layer.el ? tabStops(layer.el) : [];
  const n = stops.length;
  const at = stops.indexOf(from as HTMLElement);
  // from elsewhere in the layer (itself, its text): the controls after it come first
  const following = stops.findIndex((c) => from.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING);
  const start = at >= 0 ? at + (back ? -1 : 1) : (following < 0 ? n : following) - (back ? 1 : 0);
  for (let i = 0; i < n; i++) {
    const to = stops[(((start + (back ? -i : i)) % n) + n) % n];
    if (to === from) return;
    to.focus();
    if (document.activeElement === to) return;
  }
}

// Tab; with Shift, WebKitGTK names the key it gets (ISO_Left_Tab) by its place only
const isTab = (e: KeyboardEvent) => e.key === 'Tab' || (e.key === 'Unidentified' && e.code === 'Tab');

const typesText = (e: KeyboardEvent) => e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;

function stop(e: KeyboardEvent): void {
  e.preventDefault();
  e.stopImmediatePropagation();
}

/** A key held back: it and its press, repeats and release reach nothing. */
function spend(e: KeyboardEvent, key: string): void {
  stop(e);
  spent.add(key);
}

// typed where nothing has the keyboard
function nowhere(target: EventTarget | null): boolean {
  return !(target instanceof Element) || target === document.body || target === document.documentElement;
}

// on its way to a terminal: typed in one, or where nothing has the keyboard
function towardTerminal(target: EventTarget | null): boolean {
  return nowhere(target) || (target as Element).closest('.xterm') !== null;
}

function onKeyDown(e: KeyboardEvent): void {
  // a key is an act of its own: no click is being handled any more
  pointerAct = false;
  if (e.isComposing || e.keyCode === 229) return;
  const key = keyOf(e);
  // a lone modifier is no typing: it neither holds a run on nor is held (Shift+Tab after a pause)
  const types = !MODIFIERS.has(e.key);
  const at = keyTime(e);
  const before = lastKeyAt;
  if (types) lastKeyAt = at;
  if (spent.has(key)) {
    if (e.repeat) return stop(e);
    spent.delete(key);
  }
  if (types) down.add(key);
  const top = holder();
  if (!top) {
    if (types && towardTerminal(e.target) && holds(handOver, at, before)) return spend(e, key);
    const waiting = topWaiting();
    if (waiting && e.key === 'Escape' && !holds(waiting.hold, at, before)) {
      spend(e, key);
      waiting.esc();
    }
    return;
  }
  let target = e.target instanceof Node ? e.target : null;
  let outside = !top.el || !target || !top.el.contains(target);
  const over = top.opts.over ? top.opts.over() : undefined;
  if (over !== undefined && outside) {
    // typed in the rest of the page: not the layer's
    if (!nowhere(target) && !over?.contains(target)) return;
    // typed on what the layer stands over: as if typed on the layer, which takes the keyboard;
    // the key never reaches what it was typed on
    e.stopImmediatePropagation();
    takeKeyboard(top);
    if (!top.el || (!isTab(e) && e.key !== 'Escape' && e.key !== 'Enter')) return spend(e, key);
    target = top.el;
    outside = false;
  }
  if (types && holds(top.hold, at, before)) {
    spend(e, key);
    if (outside) takeKeyboard(top);
    return;
  }
  if (e.key === 'Escape') {
    stop(e);
    spent.add(key);
    top.esc();
    return;
  }
  if (outside) {
    // typed where the layer is not: it goes to the layer, a letter with it
    e.stopImmediatePropagation();
    if (!typesText(e)) e.preventDefault();
    takeKeyboard(top);
    return;
  }
  if (isTab(e) && !e.ctrlKey && !e.metaKey && !e.altKey) {
    e.preventDefault();
    tabWithin(top, target as Element, e.shiftKey);
    return;
  }
  if (e.key !== 'Enter' || e.repeat || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
  if (target === top.el) {
    stop(e);
    spent.add(key);
    top.opts.onEnter?.();
  } else if (target instanceof HTMLButtonElement) {
    // pressed on the key's going down, so that a layer opening before the key's press (its
    // default action) cannot be answered by it
    stop(e);
    spent.add(key);
    target.click();
  }
}

function onKeyOn(e: KeyboardEvent): void {
  const key = keyOf(e);
  if (e.type === 'keyup') down.delete(key);
  if (!spent.has(key)) return;
  if (e.type === 'keyup') spent.delete(key);
  stop(e);
}

function onFocusIn(e: FocusEvent): void {
  if (!(e.target instanceof HTMLElement)) return;
  for (const layer of stack) {
    if (!layer.el?.contains(e.target)) continue;
    layer.last = e.target;
    // the keyboard went into one that opened by itself: it holds it from now on
    if (layer.waiting) {
      layer.waiting = false;
      topChanged();
    }
  }
}

// What is opened or changed from now until the page's next task, a click made.
function clickActs(): void {
  if (pointerAct) return;
  pointerAct = true;
  setTimeout(() => (pointerAct = false), 0);
}

function onPointer(e: MouseEvent): void {
  // a click made by a key (Enter or space on a button, a button's click()) counts no clicks
  if (e.type.endsWith('click') && e.detail === 0) return;
  clickActs();
  if (e.type !== 'mousedown' || !(e.target instanceof Node)) return;
  // a press on a layer: the user looks at it; one that opened by itself takes the keyboard now
  for (const layer of stack) {
    if (!layer.el?.contains(e.target)) continue;
    layer.hold.since = null;
    if (layer.waiting) {
      layer.waiting = false;
      topChanged();
      takeKeyboard(layer);
    }
  }
}

// Installed as the page loads, ahead of every other window listener, so that the layers are
// the first to see a key.
if (typeof window !== 'undefined') {
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('keypress', onKeyOn, true);
  window.addEventListener('keyup', onKeyOn, true);
  window.addEventListener('focusin', onFocusIn, true);
  for (const type of ['mousedown', 'mouseup', 'click', 'auxclick', 'dblclick'] as const) {
    window.addEventListener(type, onPointer, true);
  }
  // a key held while the window lost the focus has no release here
  window.addEventListener('blur', () => {
    down.clear();
    spent.clear();
  });
}

/** How many layers are open (for tests). */
export const openLayers = () => stack.length;

/** Whether a layer in view holds the keyboard (then nothing behind it may take it). */
export const layerHoldsKeyboard = () => holder() !== null;

/**
 * A key that ended something outside the layers (a field's edit, a search): its repeats,
 * press and release go nowhere, as those of a key that closed a layer.
 */
export function spendKey(e: { code?: string; key: string }): void {
  spent.add(keyOf(e));
}

/**
 * The keyboard passes to another terminal without the user looking (the active tab closed by a
 * key, another tab's terminal in its place): the run of typing going on was meant for the one
 * that went, so no terminal takes a key of it; the first key after a pause is taken as usual.
 * Nothing is held when a click made the change.
 */
export function holdTypingRun(): void {
  arm(handOver);
}

/**
 * Runs `answer`, the back end's answer to a click made earlier (the window's close button, whose
 * close comes back as the back end's close request): what it opens was asked by that click, as
 * if opened in it, and holds nothing back.
 */
export function answerOfClick(answer: () => void): void {
  clickActs();
  answer();
}

/**
 * Makes the calling component a layer while it is mounted: it takes the keyboard, Esc on it
 * calls `onEsc`, and the keyboard goes back where it was when the component goes. Returns
 * the ref for the layer's element (the dialog or menu).
 */
export function useLayer(onEsc: () => void, opts: LayerOptions = {}): (el: HTMLElement | null) => void {
  useKeyboardReturn();
  const shown = opts.shown ?? true;
  const escRef = useRef(onEsc);
  escRef.current = onEsc;
  const layerRef = useRef<Layer | null>(null);
  if (!layerRef.current) {
    const made: Layer = {
      el: null,
      setEl: (el) => void (made.el = el),
      shown,
      waiting: !!opts.unasked,
      hold: { since: null },
      last: null,
      opts,
      esc: () => escRef.current(),
    };
    layerRef.current = made;
  }
  const layer = layerRef.current;
  layer.opts = opts;

  // one that opened by itself and holds nothing changes no key's owner
  useLayoutEffect(() => {
    stack.push(layer);
    if (!layer.waiting) topChanged();
    return () => {
      const at = stack.lastIndexOf(layer);
      if (at >= 0) stack.splice(at, 1);
      if (!layer.waiting) topChanged();
    };
  }, [layer]);

  // a question holds the run of typing back from when it is asked or comes into view
  const question = opts.question;
  useLayoutEffect(() => {
    if (shown && question !== undefined) arm(layer.hold);
    else layer.hold.since = null;
  }, [layer, shown, question]);

  useLayoutEffect(() => {
    layer.shown = shown;
    if (shown) {
      if (!layer.waiting && !layer.el?.contains(document.activeElement)) takeKeyboard(layer);
    } else if (layer.el?.contains(document.activeElement)) {
      // out of view: the keyboard goes to the terminal in view
      giveKeyboardBack(null, [layer.el]);
    }
    if (!layer.waiting) topChanged();
  }, [layer, shown]);

  return layer.setEl;
}
