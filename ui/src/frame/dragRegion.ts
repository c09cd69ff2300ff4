// Window drag regions: an element marked with `data-drag-region` moves the frameless window
// when it is pressed with the primary button and the pointer then moves, and toggles
// maximise on a double press. Only the marked element itself counts, so buttons inside a
// drag area keep working.
//
// The move starts on the first movement, not on the press: a move hands the pointer to the
// window manager until the button is let go, so a move started by a plain click would take
// the release and the next press with it, and a double click would no longer reach the page.
import { appWindow } from '../client/bridge';

export const DRAG_ATTR = 'data-drag-region';
/** How far (CSS pixels) the pointer moves with the button held before the window follows. */
export const DRAG_THRESHOLD = 4;

export function installDragRegions(doc: Document = document): () => void {
  let pressed: { x: number; y: number } | null = null;
  const onDown = (e: MouseEvent) => {
    pressed = null;
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute(DRAG_ATTR)) return;
    e.preventDefault();
    if (e.detail === 2) {
      appWindow.internalToggleMaximize().catch(() => undefined);
      return;
    }
    pressed = { x: e.screenX, y: e.screenY };
  };
  const onMove = (e: MouseEvent) => {
    if (!pressed) return;
    if ((e.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.abs(e.screenX - pressed.x) < DRAG_THRESHOLD && Math.abs(e.screenY - pressed.y) < DRAG_THRESHOLD) return;
    pressed = null;
    appWindow.startDragging().catch(() => undefined);
  };
  const onUp = () => {
    pressed = null;
  };
  doc.addEventListener('mousedown', onDown);
  doc.addEventListener('mousemove', onMove);
  doc.addEventListener('mouseup', onUp);
  return () => {
    doc.removeEventListener('mousedown', onDown);
    doc.removeEventListener('mousemove', onMove);
    doc.removeEventListener('mouseup', onUp);
  };
}
