// Colours of the terminal widget and of its find matches, by effective application theme.
import type { ITheme } from '@xterm/xterm';
import type { ISearchOptions } from '@xterm/addon-search';
import type { EffectiveTheme } from '../state/theme';

type ISearchDecorationOptions = NonNullable<ISearchOptions['decorations']>;

const DARK: ITheme = {
  background: '#0f1218',
  foreground: '#d5dae3',
  cursor: '#6aa4ff',
  cursorAccent: '#0f1218',
  selectionBackground: '#2b4670',
  selectionForeground: '#f2f6fc',
  black: '#3a4049',
  red: '#f0717b',
  green: '#79cc9a',
  yellow: '#e2b357',
  blue: '#6ba6f7',
  magenta: '#c493ec',
  cyan: '#5bc9e0',
  white: '#c6ccd7',
  brightBlack: '#5b6472',
  brightRed: '#ff929a',
  brightGreen: '#9ce8b9',
  brightYellow: '#ffd27d',
  brightBlue: '#8fbcfd',
  brightMagenta: '#dbb6fb',
  brightCyan: '#87e2f4',
  brightWhite: '#f4f7fb',
};

const LIGHT: ITheme = {
  background: '#ffffff',
  foreground: '#232936',
  cursor: '#2563eb',
  cursorAccent: '#ffffff',
  selectionBackground: '#cfe0ff',
  selectionForeground: '#0f172a',
  black: '#24292f',
  red: '#c0242e',
  green: '#0f6b32',
  yellow: '#7a4b00',
  blue: '#0a4fa8',
  magenta: '#7a3fbf',
  cyan: '#0b6470',
  white: '#6b7280',
  brightBlack: '#58606d',
  brightRed: '#9c1220',
  brightGreen: '#146c34',
  brightYellow: '#8a5a00',
  brightBlue: '#0b5ec9',
  brightMagenta: '#8b4bd4',
  brightCyan: '#0d7280',
  brightWhite: '#3b4250',
};

export function terminalTheme(theme: EffectiveTheme): ITheme {
  return theme === 'light' ? LIGHT : DARK;
}

/** The theme a new terminal starts with: light only when the page says so. */
export function initialTheme(): EffectiveTheme {
  return document.documentElement.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
}

const MATCH_DARK: ISearchDecorationOptions = {
  matchBackground: '#3a4b1f',
  matchBorder: '#5f7a2f',
  matchOverviewRuler: '#5f7a2f',
  activeMatchBackground: '#8a6b16',
  activeMatchBorder: '#e0b341',
  activeMatchColorOverviewRuler: '#e0b341',
};

const MATCH_LIGHT: ISearchDecorationOptions = {
  matchBackground: '#ffe9a3',
  matchBorder: '#e0b341',
  matchOverviewRuler: '#e0b341',
  activeMatchBackground: '#ffc94d',
  activeMatchBorder: '#c18500',
  activeMatchColorOverviewRuler: '#c18500',
};

export function matchDecorations(theme: EffectiveTheme): ISearchDecorationOptions {
  return theme === 'light' ? MATCH_LIGHT : MATCH_DARK;
}
