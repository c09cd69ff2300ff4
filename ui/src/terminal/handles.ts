// Handles of the terminal widgets by tab id; the page's Ctrl+F and the tab tools reach the
// active tab's terminal through this map.
import type { Terminal } from '@xterm/xterm';
import type { FitAddon } from '@xterm/addon-fit';
import type { SearchAddon } from '@xterm/addon-search';
import { exposeTestHooks } from '../testHooks';

export interface TermHandle {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  openSearch(): void;
  clear(): void;
  focus(): void;
  send(text: string): void;
}

export const termHandles = new Map<string, Partial<TermHandle>>();

declare global {
  interface Window {
    __termHandles?: Map<string, Partial<TermHandle>>;
  }
}
exposeTestHooks({ __termHandles: termHandles });
