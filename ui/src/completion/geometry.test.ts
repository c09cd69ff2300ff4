import { describe, expect, it } from 'vitest';
import { OVERLAY_H, placeOverlay, type OverlayFrame } from './geometry';

// A pane of 900 × 600 whose screen starts at (12, 8), cells of 9 × 18 pixels.
const frame = (cursorX: number, cursorY: number): OverlayFrame => ({
  paneWidth: 900,
  paneHeight: 600,
  dx: 12,
  dy: 8,
  cellWidth: 9,
  cellHeight: 18,
  cursorX,
  cursorY,
});
const rowTop = (y: number) => 8 + y * 18;

describe('placeOverlay', () => {
  it('opens 6 pixels under the cursor row when its largest size fits there', () => {
    expect(placeOverlay(frame(4, 2))).toEqual({ left: 12 + 36, top: rowTop(3) + 6 });
  });

  it.each([
    ['one row from the bottom', 30],
    ['half way down', 16],
  ])('above the cursor row (%s) its bottom edge sits 6 pixels over the row', (_name, y) => {
    const place = placeOverlay(frame(4, y));
    expect(place.bottom).toBeDefined();
    // the bottom edge, in pane coordinates, whatever the box's height turns out to be
    expect(600 - place.bottom!).toBe(rowTop(y) - 6);
    expect(place.maxHeight).toBeLessThanOrEqual(OVERLAY_H + 2);
    expect(place.maxHeight).toBeLessThanOrEqual(rowTop(y) - 6 - 8);
  });

  it('keeps a box that opens above inside the pane when the row is near the top of a short pane', () => {
    const place = placeOverlay({ ...frame(0, 6), paneHeight: 240 });
    expect(240 - place.bottom!).toBe(rowTop(6) - 6);
    expect(place.maxHeight).toBe(rowTop(6) - 6 - 8);
  });

  it('moves left so the box stays inside the pane on the right', () => {
    expect(placeOverlay(frame(95, 2)).left).toBe(900 - 470 - 8);
  });
});
