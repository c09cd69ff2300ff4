// Whether the window is maximised: asked when shown and after every window resize; failures
// keep the last answer.
import { useEffect, useState } from 'react';
import { appWindow } from '../client/bridge';

export function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    const ask = () => {
      appWindow.isMaximized().then(
        (m) => alive && setMaximized(m),
        () => undefined,
      );
    };
    ask();
    appWindow.onResized(ask).then(
      (unlisten) => {
        if (alive) stop = unlisten;
        else unlisten();
      },
      () => undefined,
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
  return maximized;
}
