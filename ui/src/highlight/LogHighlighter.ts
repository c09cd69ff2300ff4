// Colours log output on its way into a terminal (one per terminal pane).
// For now it writes the text through unchanged.

export type HighlightClass =
  | 'fatal' | 'error' | 'warn' | 'info' | 'debug' | 'dim'
  | 'string' | 'number' | 'ip' | 'path' | 'url' | 'tag';
export type Palette = Record<HighlightClass, number>;

export interface LogHighlighterOptions {
  enabled(): boolean;
  palette(): Palette;
  write(text: string): void;
}

export class LogHighlighter {
  constructor(private readonly opts: LogHighlighterOptions) {}
  feed(text: string): void {
    if (text) this.opts.write(text);
  }
  flush(): void {}
  dispose(): void {
    this.flush();
  }
}
