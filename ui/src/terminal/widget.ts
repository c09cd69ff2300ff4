// The terminal widget and the add-ons a pane uses, as one module: the page loads it on its
// own (kit.ts, `loadWidget`) so that its parsing and running stay out of the page's start.
// The build puts it into the widget's chunk, which the page document preloads.
export { Terminal } from '@xterm/xterm';
export { FitAddon } from '@xterm/addon-fit';
export { SearchAddon } from '@xterm/addon-search';
export { WebLinksAddon } from '@xterm/addon-web-links';
export { WebglAddon } from '@xterm/addon-webgl';
