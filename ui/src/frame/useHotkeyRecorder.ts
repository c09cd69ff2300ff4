// While recording a new global hotkey, every key press goes to the recorder first and to
// nothing else on the page. Recording ends with Esc, with a complete combination (which is
// handed to `onAccel`), or when the window loses focus, so keys are never swallowed
// invisibly while the user is elsewhere.
import { useEffect, useRef } from 'react';
import { acceleratorOf } from './hotkeyName';

export function useHotkeyRecorder(recording: boolean, stop: () => void, onAccel: (accel: string) => void): void {
  const stopRef = useRef(stop);
  const accelRef = useRef(onAccel);
  stopRef.current = stop;
  accelRef.current = onAccel;

  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === 'Escape') {
        stopRef.current();
        return;
      }
      const accel = acceleratorOf(e);
      if (!accel) return;
      stopRef.current();
      accelRef.current(accel);
    };
    const onBlur = () => stopRef.current();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [recording]);
}
