// The stack of what lies open over the page: dialogs, panels, menus. Esc belongs to the top
// one only: it is taken on the window before any other key handler sees it (a dialog under
// it, the page's shortcuts, a focused terminal) and goes no further. Each layer remembers
// where the keyboard was when it opened and gives it back when it goes, whatever closed it.
//
// An Esc or Enter pressed while a layer is open and not in a terminal also keeps its key
// press and release from the terminal that has the keyboard by then: the key closed or
// answered something, and its ESC must not reach the shell, where it would join the next
// typed letter into one Meta key.
//
// Used by AskDialog, the pop-up menus, the connection and import/export dialogs, the
// settings panel and the update dialog.
import { useLayoutEffect, useRef } from 'react';
import { useKeyboardReturn } from './focusReturn';

interface Layer {
  esc(): void;
}

const stack: Layer[] = [];
// keys that went down over an open layer and not in a terminal, until they are released
const held = new Set<string>();

const inTerminal = (t: EventTarget | null) => t instanceof Element && !!t.closest('.xterm');

function onKeyDown(e: KeyboardEvent): void {
  if (stack.length === 0 || e.isComposing || e.keyCode === 229) return;
  if ((e.key === 'Escape' || e.key === 'Enter') && !inTerminal(e.target)) held.add(e.key);
  if (e.key !== 'Escape') return;
  held.add('Escape');
  e.preventDefault();
  e.stopImmediatePropagation();
  stack[stack.length - 1].esc();
}

function onKeyOn(e: KeyboardEvent): void {
  if (!held.has(e.key)) return;
  if (e.type === 'keyup') held.delete(e.key);
  if (!inTerminal(e.target)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}

// Installed as the page loads, ahead of every other window listener, so that the top layer
// is the first to see Esc.
if (typeof window !== 'undefined') {
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('keypress', onKeyOn, true);
  window.addEventListener('keyup', onKeyOn, true);
  // a key held while the window lost the focus has no release here
  window.addEventListener('blur', () => held.clear());
}

/** How many layers are open (for tests). */
export const openLayers = () => stack.length;

/**
 * Makes the calling component a layer while it is mounted: Esc on top of the stack calls
 * `onEsc`, and the keyboard goes back where it was when the component goes.
 */
export function useLayer(onEsc: () => void): void {
  useKeyboardReturn();
  const escRef = useRef(onEsc);
  escRef.current = onEsc;
  useLayoutEffect(() => {
    const layer: Layer = { esc: () => escRef.current() };
    stack.push(layer);
    return () => {
      const at = stack.lastIndexOf(layer);
      if (at >= 0) stack.splice(at, 1);
    };
  }, []);
}
