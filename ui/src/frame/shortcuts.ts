// Page-wide keyboard shortcuts, decided from the physical key code so they work with any
// keyboard layout. "Ctrl" is the Control or the Meta key.

export interface KeyLike {
  code: string;
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export type ShortcutAction =
  | { kind: 'closeDialog' }
  | { kind: 'newConnection' }
  | { kind: 'closeTab' }
  | { kind: 'focusSearch' }
  | { kind: 'find' }
  | { kind: 'cycleTab'; step: 1 | -1 };

export interface ShortcutContext {
  /** The connection dialog is open. */
  dialogOpen: boolean;
  /** Another dialog lies over the connection dialog (the close question asked meanwhile). */
  dialogCovered: boolean;
}

/** The action of one key press and whether the browser's own action must be suppressed. */
export function routeShortcut(e: KeyLike, ctx: ShortcutContext): { action: ShortcutAction | null; prevent: boolean } {
  if (e.key === 'Escape' || e.code === 'Escape') {
    // only the topmost dialog closes: a question over the form answers Esc itself
    const top = ctx.dialogOpen && !ctx.dialogCovered;
    return top ? { action: { kind: 'closeDialog' }, prevent: false } : { action: null, prevent: false };
  }
  const ctrl = e.ctrlKey || e.metaKey;
  if (!ctrl) return { action: null, prevent: false };
  if (e.code === 'Tab') return { action: { kind: 'cycleTab', step: e.shiftKey ? -1 : 1 }, prevent: true };
  if (e.shiftKey) return { action: null, prevent: false };
  switch (e.code) {
    case 'KeyT':
      return { action: { kind: 'newConnection' }, prevent: true };
    case 'KeyW':
      return { action: { kind: 'closeTab' }, prevent: true };
    case 'KeyK':
      return { action: { kind: 'focusSearch' }, prevent: true };
    case 'KeyF':
      return { action: { kind: 'find' }, prevent: true };
    default:
      return { action: null, prevent: false };
  }
}

/** The tab that Ctrl+Tab / Ctrl+Shift+Tab activates, wrapping around; null with fewer than two. */
export function cycleTarget(ids: string[], activeId: string | null, step: 1 | -1): string | null {
  if (ids.length < 2) return null;
  const at = activeId === null ? -1 : ids.indexOf(activeId);
  const from = at < 0 ? (step > 0 ? -1 : 0) : at;
  return ids[(from + step + ids.length) % ids.length];
}
