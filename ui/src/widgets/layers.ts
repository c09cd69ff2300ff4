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
// - A key that was down when the top layer changed (the Esc or Enter that closed or answered
//   one, the key whose press opened one) belongs to what was on top then: its repeats, its
//   press and its release go nowhere, until it is released and pressed anew.
//
// Used by AskDialog, the pop-up menus, the connection and import/export dialogs and the
// update dialog.
import { useLayoutEffect, useRef } from 'react';
import { giveKeyboardBack, useKeyboardReturn } from './focusReturn';

interface Layer {
  el: HTMLElement | null;
  setEl(el: HTMLElement | null): void;
  shown: boolean;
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
}

const stack: Layer[] = [];
// keys down now, and those of them that were down when the top layer changed
const down = new Set<string>();
const spent = new Set<string>();

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock']);
const keyOf = (e: { code?: string; key: string }) => e.code || e.key;
const FIELDS = 'input:not([type="hidden"]):not(:disabled), select:not(:disabled), textarea:not(:disabled)';

function holder(): Layer | null {
  for (let i = stack.length - 1; i >= 0; i--) if (stack[i].shown) return stack[i];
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

const typesText = (e: KeyboardEvent) => e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;

function stop(e: KeyboardEvent): void {
  e.preventDefault();
  e.stopImmediatePropagation();
}

function onKeyDown(e: KeyboardEvent): void {
  if (e.isComposing || e.keyCode === 229) return;
  const key = keyOf(e);
  if (spent.has(key)) {
    if (e.repeat) return stop(e);
    spent.delete(key);
  }
  if (!MODIFIERS.has(e.key)) down.add(key);
  const top = holder();
  if (!top) return;
  if (e.key === 'Escape') {
    stop(e);
    spent.add(key);
    top.esc();
    return;
  }
  const target = e.target instanceof Node ? e.target : null;
  if (!top.el || !target || !top.el.contains(target)) {
    // typed where the layer is not: it goes to the layer, a letter with it
    e.stopImmediatePropagation();
    if (!typesText(e)) e.preventDefault();
    takeKeyboard(top);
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
  for (const layer of stack) if (layer.el?.contains(e.target)) layer.last = e.target;
}

// Installed as the page loads, ahead of every other window listener, so that the layers are
// the first to see a key.
if (typeof window !== 'undefined') {
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('keypress', onKeyOn, true);
  window.addEventListener('keyup', onKeyOn, true);
  window.addEventListener('focusin', onFocusIn, true);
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
      last: null,
      opts,
      esc: () => escRef.current(),
    };
    layerRef.current = made;
  }
  const layer = layerRef.current;
  layer.opts = opts;

  useLayoutEffect(() => {
    stack.push(layer);
    topChanged();
    return () => {
      const at = stack.lastIndexOf(layer);
      if (at >= 0) stack.splice(at, 1);
      topChanged();
    };
  }, [layer]);

  useLayoutEffect(() => {
    layer.shown = shown;
    if (shown) {
      if (!layer.el?.contains(document.activeElement)) takeKeyboard(layer);
    } else if (layer.el?.contains(document.activeElement)) {
      // out of view: the keyboard goes to the terminal in view
      giveKeyboardBack(null, [layer.el]);
    }
    topChanged();
  }, [layer, shown]);

  return layer.setEl;
}
