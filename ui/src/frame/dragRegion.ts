// Window drag regions: an element marked with `data-drag-region` moves the frameless window
// when pressed with the primary button, and toggles maximise on a double press. Only the
// marked element itself counts, so buttons inside a drag area keep working.
import { appWindow } from '../client/bridge';

export const DRAG_ATTR = 'data-drag-region';

export function installDragRegions(doc: Document = document): () => void {
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute(DRAG_ATTR)) return;
    e.preventDefault();
    const op = e.detail === 2 ? appWindow.internalToggleMaximize() : appWindow.startDragging();
    op.catch(() => undefined);
  };
  doc.addEventListener('mousedown', onDown);
  return () => doc.removeEventListener('mousedown', onDown);
}
