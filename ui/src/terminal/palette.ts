// The 256-colour numbers the log highlighter uses in each theme.
import type { Palette } from '../highlight/LogHighlighter';
import type { EffectiveTheme } from '../state/theme';

const DARK: Palette = {
  fatal: 204, error: 210, warn: 179, info: 110, debug: 245, dim: 242,
  string: 150, number: 180, ip: 176, path: 111, url: 116, tag: 141,
};
const LIGHT: Palette = {
  fatal: 160, error: 160, warn: 130, info: 30, debug: 244, dim: 246,
  string: 28, number: 94, ip: 90, path: 25, url: 25, tag: 91,
};

export function highlightPalette(theme: EffectiveTheme): Palette {
  return theme === 'light' ? LIGHT : DARK;
}
