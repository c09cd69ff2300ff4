// Command-line assistance inside one terminal pane: it mirrors the typed line, offers
// completions and history, and decides which keys it takes from the terminal.
// For now it only passes what is typed on to the session.
import type { Terminal } from '@xterm/xterm';
import type { HistoryEntry } from '../client/types';

export interface Candidate {
  text: string;
  kind: string;
  replace: 'word' | 'line';
}

export interface OverlayState {
  open: true;
  mode: 'complete' | 'history';
  items: Candidate[];
  index: number;
  left: number;
  top: number;
  needle: string;
  query: string;
  remoteLoading: boolean;
}

export interface RemoteSource {
  (line: string, cursor: number): Promise<string[]>;
}

export interface CompletionOptions {
  term: Terminal;
  history(): HistoryEntry[];
  enabled(): boolean;
  connected(): boolean;
  onRecord(text: string): void;
  onUi(state: OverlayState | null): void;
  write(text: string): void;
  remote?: RemoteSource;
}

export class CompletionController {
  constructor(private readonly opts: CompletionOptions) {}
  feed(text: string): void {
    this.opts.write(text);
  }
  output(_text: string): void {}
  key(_event: KeyboardEvent): boolean {
    return true;
  }
  hideGhost(): void {}
  reset(): void {}
  dispose(): void {}
  openComplete(): void {}
  openHistory(): void {}
  select(_i: number): void {}
  pick(_i: number): void {}
  debug(): Record<string, unknown> {
    return {};
  }
}
