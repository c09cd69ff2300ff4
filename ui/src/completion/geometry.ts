// Where things go over a terminal: its cell size, the ghost text element at the cursor,
// and the anchor of the completion overlay inside the terminal pane.
import type { Terminal } from '@xterm/xterm';

export interface CellMetrics {
  screen: HTMLElement;
  width: number;
  height: number;
}

export function screenElement(term: Terminal): HTMLElement | null {
  return (term.element?.querySelector('.xterm-screen') as HTMLElement | null) ?? null;
}

/** Cell size from the terminal's screen element; null when it cannot be told. */
export function cellMetrics(term: Terminal): CellMetrics | null {
  const screen = screenElement(term);
  if (!screen || term.cols < 2 || term.rows < 2) return null;
  const r = screen.getBoundingClientRect();
  if (r.width < 20 || r.height < 20) return null;
  return { screen, width: r.width / term.cols, height: r.height / term.rows };
}

export const OVERLAY_W = 470;
export const OVERLAY_H = 300;

/**
 * Where the overlay goes inside the pane. Below the cursor row its top edge sits 6 pixels
 * under that row; when its largest size does not fit there it opens above the row instead,
 * its bottom edge (`bottom`, counted from the pane's bottom) 6 pixels above the row whatever
 * its height, and `maxHeight` keeps it inside the pane. `top` is the corner of the largest
 * box either way.
 */
export interface OverlayPlace {
  left: number;
  top: number;
  bottom?: number;
  maxHeight?: number;
}

export interface OverlayFrame {
  /** The pane's size. */
  paneWidth: number;
  paneHeight: number;
  /** The terminal screen's offset inside the pane. */
  dx: number;
  dy: number;
  cellWidth: number;
  cellHeight: number;
  cursorX: number;
  cursorY: number;
}

export function placeOverlay(f: OverlayFrame): OverlayPlace {
  let left = f.dx + f.cursorX * f.cellWidth;
  const below = f.dy + (f.cursorY + 1) * f.cellHeight + 6;
  if (left + OVERLAY_W > f.paneWidth - 8) left = Math.max(8, f.paneWidth - OVERLAY_W - 8);
  if (below + OVERLAY_H <= f.paneHeight - 8) return { left, top: below };
  const edge = f.dy + f.cursorY * f.cellHeight - 6;
  return {
    left,
    top: Math.max(8, edge - OVERLAY_H),
    bottom: f.paneHeight - edge,
    maxHeight: Math.max(0, Math.min(OVERLAY_H + 2, edge - 8)),
  };
}

/** The overlay's place inside the pane, below (or above) the cursor row. */
export function overlayAnchor(term: Terminal): OverlayPlace {
  const m = cellMetrics(term);
  const pane = term.element?.closest('.pane') as HTMLElement | null | undefined;
  if (!m || !pane) return { left: 16, top: 48 };
  const p = pane.getBoundingClientRect();
  const s = m.screen.getBoundingClientRect();
  const buf = term.buffer.active;
  return placeOverlay({
    paneWidth: p.width,
    paneHeight: p.height,
    dx: s.left - p.left,
    dy: s.top - p.top,
    cellWidth: m.width,
    cellHeight: m.height,
    cursorX: buf.cursorX,
    cursorY: buf.cursorY,
  });
}

/** The muted suggestion drawn right at the terminal cursor. */
export class GhostText {
  private el: HTMLSpanElement | null = null;

  constructor(private readonly term: Terminal) {}

  /** Shows `suffix` at the cursor; leaves the element as it is when the cell size is unknown. */
  show(suffix: string): void {
    const m = cellMetrics(this.term);
    if (!m) return;
    if (!this.el || this.el.parentElement !== m.screen) {
      this.el?.remove();
      this.el = document.createElement('span');
      this.el.className = 'cmp-ghost';
      this.el.setAttribute('aria-hidden', 'true');
      m.screen.appendChild(this.el);
    }
    const buf = this.term.buffer.active;
    const el = this.el;
    el.textContent = suffix;
    el.style.fontFamily = this.term.options.fontFamily || '';
    el.style.fontSize = `${this.term.options.fontSize || 13}px`;
    el.style.height = el.style.lineHeight = `${m.height}px`;
    el.style.left = `${buf.cursorX * m.width}px`;
    el.style.top = `${buf.cursorY * m.height}px`;
    el.style.display = '';
  }

  hide(): void {
    if (!this.el) return;
    this.el.style.display = 'none';
    this.el.textContent = '';
  }

  get element(): HTMLSpanElement | null {
    return this.el;
  }

  dispose(): void {
    this.el?.remove();
    this.el = null;
  }
}
