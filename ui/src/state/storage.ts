// Browser storage that never throws: an unavailable or full storage leaves the running page
// as it is and simply keeps nothing.

export interface SafeStorage {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

export function safeStorage(source: () => Storage | null | undefined): SafeStorage {
  const target = () => {
    try {
      return source() ?? null;
    } catch {
      return null;
    }
  };
  return {
    get(key) {
      try {
        return target()?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        target()?.setItem(key, value);
      } catch {
        /* storage full or refused: the change stays in the running page only */
      }
    },
    remove(key) {
      try {
        target()?.removeItem(key);
      } catch {
        /* nothing to do */
      }
    },
  };
}

export const localStore = safeStorage(() => (typeof window === 'undefined' ? null : window.localStorage));
