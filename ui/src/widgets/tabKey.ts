// For page tests: Tab and Shift+Tab as the window's web view has them. The page may move the
// keyboard itself (it cancels the key); when it does not, the browser moves it on to the next
// control of the document in order, and past the last one (or before the first) out of the page.
import { act } from 'react';

const CONTROLS =
  'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), a[href], [tabindex]:not([tabindex="-1"])';

/** Presses Tab (with `back`, Shift+Tab) where the keyboard is; returns the key's going down. */
export function pressTab(back = false): KeyboardEvent {
  const from = document.activeElement ?? document.body;
  // WebKitGTK gets Shift+Tab as ISO_Left_Tab, a key it has no name for; its release comes as Tab
  const init = { key: 'Tab', code: 'Tab', shiftKey: back, bubbles: true, cancelable: true };
  const down = new KeyboardEvent('keydown', { ...init, key: back ? 'Unidentified' : 'Tab' });
  act(() => void from.dispatchEvent(down));
  if (!down.defaultPrevented) {
    const all = [...document.querySelectorAll<HTMLElement>(CONTROLS)];
    const at = all.indexOf(from as HTMLElement);
    const next = at < 0 ? (back ? all.at(-1) : all[0]) : all[at + (back ? -1 : 1)];
    act(() => (next ? next.focus() : (from as HTMLElement).blur()));
  }
  act(() => void (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keyup', init)));
  return down;
}
