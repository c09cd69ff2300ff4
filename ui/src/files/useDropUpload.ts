// Files dragged from the desktop onto the remote pane: the highlight while the pointer is
// over the pane, and an upload of every dropped path into the pane's folder on drop.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { onDragDrop, type Point } from '../client/bridge';
import { useFiles } from '../state/files';

/** Whether a physical-pixel point lies inside an element's box (edges included). */
export function pointInside(el: HTMLElement | null, p: Point, ratio: number): boolean {
  if (!el) return false;
  const r = ratio > 0 ? ratio : 1;
  const x = p.x / r;
  const y = p.y / r;
  const box = el.getBoundingClientRect();
  return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

/** Listens while mounted; `sessionId` is the tab shown now (null when none). */
export function useDropUpload(target: RefObject<HTMLElement | null>, sessionId: string | null): boolean {
  const [over, setOver] = useState(false);
  const session = useRef(sessionId);
  session.current = sessionId;

  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    const inside = (p: Point) => pointInside(target.current, p, window.devicePixelRatio || 1);
    onDragDrop((e) => {
      if (e.type === 'leave') {
        setOver(false);
        return;
      }
      if (e.type !== 'drop') {
        setOver(inside(e.position));
        return;
      }
      setOver(false);
      const id = session.current;
      if (!id || !inside(e.position)) return;
      const files = useFiles.getState();
      if (!files.remote[id]?.path) return;
      for (const path of e.paths) void files.upload(id, path);
    }).then(
      (unlisten) => (alive ? (stop = unlisten) : unlisten()),
      () => undefined,
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, [target]);

  return over;
}
