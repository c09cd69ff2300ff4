// The one toast of the page: a message shown for 6 s after the last `show`.
import { create } from 'zustand';

export type ToastTone = 'warn' | 'ok';
export const TOAST_MS = 6000;

export interface ToastState {
  msg: string | null;
  tone: ToastTone;
  show(msg: string, tone?: ToastTone): void;
  clear(): void;
}

export const useToast = create<ToastState>()((set) => {
  let hideTimer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (hideTimer !== null) clearTimeout(hideTimer);
    hideTimer = null;
  };

  return {
    msg: null,
    tone: 'warn',
    show(msg, tone = 'warn') {
      cancel();
      set({ msg: String(msg), tone });
      hideTimer = setTimeout(() => {
        hideTimer = null;
        set({ msg: null });
      }, TOAST_MS);
    },
    clear() {
      cancel();
      set({ msg: null });
    },
  };
});
