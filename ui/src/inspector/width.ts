// Width of the side panel: the storage key in force, the stored value read back, and the clamp
// that leaves room for the terminals. Defaults: 294 px, or min(620 px, 54 vw) for two columns.
import { localStore, type SafeStorage } from '../state/storage';

export const WIDTH_KEY = 'pelko.inspW';
export const WIDE_WIDTH_KEY = 'pelko.inspWideW';
export const MIN_WIDTH = 240;
const ROOM_FOR_PANES = 360;

export const widthKey = (twoColumns: boolean) => (twoColumns ? WIDE_WIDTH_KEY : WIDTH_KEY);

/** A chosen width as shown in a work area `area` px wide. */
export function clampWidth(w: number, area: number): number {
  return Math.max(MIN_WIDTH, Math.min(w, Math.max(MIN_WIDTH, area - ROOM_FOR_PANES)));
}

/** The width stored under `key`, clamped; 0 (the default) when none usable is stored. */
export function storedWidth(key: string, area: number, store: SafeStorage = localStore): number {
  const text = store.get(key);
  if (text === null || text.trim() === '') return 0;
  const n = Number(text);
  if (!Number.isFinite(n) || n < MIN_WIDTH) return 0;
  return clampWidth(n, area);
}
