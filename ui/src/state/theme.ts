// The effective theme: the `theme` preference, with "system" following the operating
// system's colour scheme live (dark when the query is unavailable).
import { useSyncExternalStore } from 'react';
import type { ThemePref } from './prefs';
import { useUiPrefs } from './prefs';

export type EffectiveTheme = 'dark' | 'light';
const QUERY = '(prefers-color-scheme: dark)';

export function resolveTheme(pref: ThemePref, systemDark: boolean | null): EffectiveTheme {
  if (pref === 'light' || pref === 'dark') return pref;
  return systemDark === false ? 'light' : 'dark';
}

function query(): MediaQueryList | null {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(QUERY) : null;
  } catch {
    return null;
  }
}

/** Whether the system prefers dark, or null when the page cannot ask. */
export function systemPrefersDark(): boolean | null {
  const q = query();
  return q ? q.matches : null;
}

function subscribeSystem(onChange: () => void): () => void {
  const q = query();
  if (!q) return () => undefined;
  if (typeof q.addEventListener === 'function') {
    q.addEventListener('change', onChange);
    return () => q.removeEventListener('change', onChange);
  }
  q.addListener(onChange);
  return () => q.removeListener(onChange);
}

export function useSystemDark(): boolean | null {
  return useSyncExternalStore(subscribeSystem, systemPrefersDark, () => null);
}

export function useEffectiveTheme(): EffectiveTheme {
  const pref = useUiPrefs((s) => s.theme);
  const systemDark = useSystemDark();
  return resolveTheme(pref, systemDark);
}
