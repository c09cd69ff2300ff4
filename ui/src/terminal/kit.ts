// Creates a terminal widget with its add-ons (fit, search, links, and the GPU renderer when
// the web view can give it a WebGL context) inside a host element.
import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';

export interface TerminalKit {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
  dispose(): void;
}

export function createTerminal(host: HTMLElement, options: ITerminalOptions): TerminalKit {
  const term = new Terminal({ allowProposedApi: true, ...options });
  const fit = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(new WebLinksAddon());
  term.open(host);
  try {
    const gpu = new WebglAddon();
    gpu.onContextLoss(() => gpu.dispose());
    term.loadAddon(gpu);
  } catch (err) {
    console.warn('[term] GPU renderer unavailable, using the DOM renderer', err);
  }
  return { term, fit, search, dispose: () => term.dispose() };
}
