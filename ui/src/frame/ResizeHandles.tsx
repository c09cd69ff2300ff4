// Invisible strips along the window's edges and corners that start a native resize drag.
// They are gone while the window is maximised.
import { appWindow, type ResizeDirection } from '../client/bridge';
import { useMaximized } from './useMaximized';

export const HANDLES: Array<[cls: string, dir: ResizeDirection]> = [
  ['rz-n', 'North'],
  ['rz-s', 'South'],
  ['rz-w', 'West'],
  ['rz-e', 'East'],
  ['rz-nw', 'NorthWest'],
  ['rz-ne', 'NorthEast'],
  ['rz-sw', 'SouthWest'],
  ['rz-se', 'SouthEast'],
];

export function ResizeHandles() {
  const maximized = useMaximized();
  if (maximized) return null;
  return (
    <>
      {HANDLES.map(([cls, dir]) => (
        <div
          key={cls}
          className={`rz ${cls}`}
          onMouseDown={(e) => {
            if (e.button !== 0 || e.buttons !== 1) return;
            e.preventDefault();
            appWindow.startResizeDragging(dir).catch(() => undefined);
          }}
        />
      ))}
    </>
  );
}
