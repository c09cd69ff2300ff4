// The handles of the live terminals by tab id (`__termHandles` on the window, for tests;
// `__termProbes` beside it holds what only the tests read of a terminal).
// The tab bar and the page's Ctrl+F reach the active tab's terminal through this map; a
// change of the map is announced so that the tab bar's tools follow it.
import { useSyncExternalStore } from 'react';
import type { Terminal } from '@xterm/xterm';
import type { FitAddon } from '@xterm/addon-fit';
import type { SearchAddon } from '@xterm/addon-search';
import { exposeTestHooks, testHooksEnabled } from '../testHooks';

export interface TermHandle {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  /** Asks for the pane's find bar. */
  openSearch(): void;
  clear(): void;
  focus(): void;
  /** Sends text to the session as UTF-8; failures are ignored. */
  send(text: string): void;
  /** Opens the completion overlay. */
  complete(): void;
  /** Opens the history overlay. */
  history(): void;
}

/** What the tests read of a live terminal beyond its handle; kept only under test. */
export interface TermProbe {
  /** The completion controller's state. */
  debug(): Record<string, unknown>;
  /** Which renderer draws ("gpu" or "dom"). */
  renderer(): 'gpu' | 'dom';
}

class HandleMap extends Map<string, Partial<TermHandle>> {
  private listeners = new Set<() => void>();
  version = 0;

  override set(id: string, handle: Partial<TermHandle>): this {
    super.set(id, handle);
    this.changed();
    return this;
  }

  override delete(id: string): boolean {
    const had = super.delete(id);
    if (had) this.changed();
    return had;
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  private changed(): void {
    this.version++;
    for (const fn of [...(this.listeners ?? [])]) fn();
  }
}

export const termHandles = new HandleMap();

/** The handle of a tab, following registration and removal. */
export function useTermHandle(id: string | null): Partial<TermHandle> | undefined {
  useSyncExternalStore(termHandles.subscribe, () => termHandles.version);
  return id === null ? undefined : termHandles.get(id);
}

declare global {
  interface Window {
    __termHandles?: Map<string, Partial<TermHandle>>;
    __termProbes?: Map<string, TermProbe>;
  }
}

const termProbes = new Map<string, TermProbe>();
exposeTestHooks({ __termHandles: termHandles, __termProbes: termProbes });

/** Registers (a probe) or drops (null) the test probe of a tab's terminal; a page not under test keeps none. */
export function setTermProbe(id: string, probe: TermProbe | null): void {
  if (!testHooksEnabled) return;
  if (probe) termProbes.set(id, probe);
  else termProbes.delete(id);
}
