// What a key-down in a terminal does, decided from the physical key so that the keys work
// with any keyboard layout. "Ctrl" is the Control or the Meta key.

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
  | 'copy'
  | 'clear'
  | 'fontUp'
  | 'fontDown'
  | 'fontReset';

export function routeTermKey(e: KeyLike, hasSelection: boolean): TermKeyAction {
  if (!e.ctrlKey && !e.metaKey) return 'widget';
  const shift = e.shiftKey;
  switch (e.code) {
    case 'KeyF':
      return shift ? 'widget' : 'find';
    case 'KeyT':
    case 'KeyW':
      return shift ? 'widget' : 'window';
    case 'Tab':
      return 'window';
    case 'KeyK':
      return shift ? 'clear' : 'window';
    case 'KeyV':
      return shift ? 'paste' : 'widget';
    case 'KeyC':
      return hasSelection ? 'copy' : 'widget';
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
