// The splitter between the local and the remote column and the share of the local column,
// kept in browser storage between page starts.
import { useRef, useState, type RefObject } from 'react';
import { localStore } from '../state/storage';

export const SPLIT_KEY = 'pelko.fxSplit';
const MIN = 0.2;
const MAX = 0.8;

export const clampRatio = (r: number) => Math.min(MAX, Math.max(MIN, r));

/** The stored share of the local column, or 0.5 when none usable is stored. */
export function storedRatio(text: string | null): number {
  if (text === null || text.trim() === '') return 0.5;
  const n = Number(text);
  return Number.isFinite(n) && n >= MIN && n <= MAX ? n : 0.5;
}

export function useSplitRatio(): [number, (r: number) => void, RefObject<HTMLDivElement | null>] {
  const [ratio, setRatio] = useState(() => storedRatio(localStore.get(SPLIT_KEY)));
  const colsRef = useRef<HTMLDivElement>(null);
  return [ratio, setRatio, colsRef];
}

export function Splitter({ colsRef, onRatio }: { colsRef: RefObject<HTMLDivElement | null>; onRatio(r: number): void }) {
  return (
    <div
      className="fx-split"
      title="拖动调整两栏宽度（双击复位）"
      onPointerDown={(e) => {
        if (e.button !== 0 || !colsRef.current) return;
        e.preventDefault();
        const box = colsRef.current.getBoundingClientRect();
        let last: number | null = null;
        document.body.classList.add('is-resizing');
        const onMove = (ev: PointerEvent) => {
          if (box.width <= 0) return;
          last = clampRatio((ev.clientX - box.left) / box.width);
          onRatio(last);
        };
        const onUp = () => {
          window.removeEventListener('pointermove', onMove);
          window.removeEventListener('pointerup', onUp);
          document.body.classList.remove('is-resizing');
          if (last !== null) localStore.set(SPLIT_KEY, String(last));
        };
        window.addEventListener('pointermove', onMove);
        window.addEventListener('pointerup', onUp);
      }}
      onDoubleClick={() => {
        onRatio(0.5);
        localStore.set(SPLIT_KEY, '0.5');
      }}
    />
  );
}
