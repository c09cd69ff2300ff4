// Turns a key press into the accelerator text of a global hotkey ("Ctrl+Alt+T"), or null when
// the press cannot end a recording (no usable key, or no modifier). The back end decides
// whether the result is a valid shortcut.

const NAMED = new Set([
  'Space', 'Backquote', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash', 'Semicolon',
  'Quote', 'Comma', 'Period', 'Slash', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
]);

export function keyNameOf(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  if (NAMED.has(code)) return code;
  return null;
}

export interface ModKeys {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function acceleratorOf(e: ModKeys): string | null {
  const name = keyNameOf(e.code);
  if (!name) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (parts.length === 0) return null;
  return [...parts, name].join('+');
}
