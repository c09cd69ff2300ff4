// What a key-down in a terminal does, decided from the physical key so that the keys work
// with any keyboard layout. "Ctrl" is the Control or the Meta key.
//
// A full-screen program (one on the alternate screen: vim, nano, less, htop, mc) gets Ctrl+W,
// Ctrl+K, Ctrl+T and Ctrl+F as its own keys: they are Cut, Where Is and Execute in nano, the
// window commands in vim, a page forward in less. At the shell they keep the window's meaning.

export interface KeyLike {
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export type TermKeyAction =
  | 'widget' // the terminal widget handles the key
  | 'window' // kept from the widget so that the window's shortcut acts
  | 'find'
  | 'paste'
  | 'copy' // copies the selection and keeps it
  | 'copyDeselect' // copies the selection and drops it, so that the next Ctrl+C interrupts
  | 'clear'
  | 'fontUp'
  | 'fontDown'
  | 'fontReset';

export interface TermKeyState {
  hasSelection: boolean;
  /** The terminal shows the alternate screen (a full-screen program runs). */
  fullScreen: boolean;
}

export function routeTermKey(e: KeyLike, state: TermKeyState): TermKeyAction {
  if (!e.ctrlKey && !e.metaKey) return 'widget';
  const shift = e.shiftKey;
  const program = state.fullScreen;
  switch (e.code) {
    case 'KeyF':
      return shift || program ? 'widget' : 'find';
    case 'KeyT':
    case 'KeyW':
      return shift || program ? 'widget' : 'window';
    case 'Tab':
      return 'window';
    case 'KeyK':
      if (shift) return 'clear';
      return program ? 'widget' : 'window';
    case 'KeyV':
      return shift ? 'paste' : 'widget';
    case 'KeyC':
      if (!state.hasSelection) return 'widget';
      return shift ? 'copy' : 'copyDeselect';
    case 'Equal':
    case 'NumpadAdd':
      return 'fontUp';
    case 'Minus':
    case 'NumpadSubtract':
      return 'fontDown';
    case 'Digit0':
      return 'fontReset';
    default:
      return 'widget';
  }
}
