// The floating completion / history list drawn over a terminal pane.
import type { OverlayState } from './CompletionController';

export interface CompletionOverlayProps {
  state: OverlayState | null;
  onSelect(i: number): void;
  onPick(i: number): void;
}

export function CompletionOverlay(_props: CompletionOverlayProps) {
  return null;
}
