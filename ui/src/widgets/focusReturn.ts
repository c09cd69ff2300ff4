// Where the keyboard goes back to when a dialog, a menu, a window file chooser or the session
// search lets it go, and the mouse presses on buttons that leave it where it is.
// The place is the element that had it when the dialog or menu opened, when that is a field
// or lies in a dialog still open; otherwise (a terminal, a button that was clicked, nothing)
// it is the active tab's terminal, so that typing goes on where it went before.
import { useEffect, useState } from 'react';
import { useShell } from '../state/shell';
import { termHandles } from '../terminal/handles';

const FIELD = 'input, textarea, select, [contenteditable="true"]';

/** The place to give the keyboard back to after `el` had it; null for the active terminal. */
export function placeOf(el: EventTarget | null): HTMLElement | null {
  if (!(el instanceof HTMLElement) || el === document.body || el.closest('.xterm')) return null;
  return el.matches(FIELD) || el.closest('[role="dialog"]') ? el : null;
}

/**
 * Gives the keyboard back to `place` (or, when that is null or gone, to the active
 * terminal), unless it has found a place of its own meanwhile: only a keyboard that is
 * nowhere, or still on or inside one of `holders` (what is letting it go), is moved.
 */
export function giveKeyboardBack(place: HTMLElement | null, holders: (Element | null)[] = []): void {
  const now = document.activeElement;
  const lost = !now || now === document.body || !now.isConnected || holders.some((h) => h?.contains(now));
  if (!lost) return;
  if (place?.isConnected) {
    place.focus();
    return;
  }
  const id = useShell.getState().activeId;
  if (id !== null) termHandles.get(id)?.focus?.();
}

/**
 * For a dialog or menu: remembers the keyboard's place when it opens and gives it back when
 * it goes, also from the element that held it at the opening (the button that opened it).
 */
export function useKeyboardReturn(): void {
  const [opened] = useState(() => {
    const el = document.activeElement;
    return { place: placeOf(el), holder: el === document.body ? null : el };
  });
  useEffect(() => () => giveKeyboardBack(opened.place, [opened.holder]), [opened]);
}

/** Marks a field that hands over what was typed in it when it is left (`data-commit-on-leave`). */
export const COMMIT_ON_LEAVE = { 'data-commit-on-leave': '' } as const;

/**
 * A mouse press on a button leaves the keyboard where it is: a button clicked never keeps
 * it, so that the next key typed (a space, an Enter) does not press it again. Buttons reached
 * with Tab keep it as usual. A field that hands over its text when it is left (the keyboard
 * in it) is left all the same, before the button acts: what was typed counts first. Returns
 * the remover.
 */
export function keepKeyboardOffButtons(): () => void {
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const button = e.target.closest('button');
    if (!button || button.closest('[draggable="true"]')) return;
    e.preventDefault();
    const now = document.activeElement;
    if (now instanceof HTMLElement && now.matches('[data-commit-on-leave]') && !now.contains(button)) now.blur();
  };
  document.addEventListener('mousedown', onDown, true);
  return () => document.removeEventListener('mousedown', onDown, true);
}

/**
 * Runs a window file chooser and gives the keyboard back where it was when the chooser
 * answers, chosen or cancelled: away from the button that opened it (when that took the
 * keyboard) to the field or dialog it was in, else to the active terminal.
 */
export async function withKeyboardKept<T>(chooser: () => Promise<T>): Promise<T> {
  const el = document.activeElement;
  const place = placeOf(el);
  const holder = el === document.body ? null : el;
  try {
    return await chooser();
  } finally {
    giveKeyboardBack(place, [holder]);
  }
}
