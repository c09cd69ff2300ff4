// A scrolling list of equally high rows that renders only the rows in view (plus a few on
// each side), so folders with tens of thousands of entries scroll smoothly.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';

export interface VirtualListProps {
  count: number;
  rowHeight: number;
  renderRow(index: number): ReactNode;
  className?: string;
  /** Shown above the rows (status lines). */
  before?: ReactNode;
  overscan?: number;
}

export function VirtualList({ count, rowHeight, renderRow, className, before, overscan = 8 }: VirtualListProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const [offset, setOffset] = useState(0);
  const beforeRef = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      setView({ top: el.scrollTop, height: el.clientHeight });
      setOffset(beforeRef.current?.offsetHeight ?? 0);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    if (beforeRef.current) observer.observe(beforeRef.current);
    return () => observer.disconnect();
  }, [before !== null && before !== undefined]);

  const top = Math.max(0, view.top - offset);
  const first = Math.max(0, Math.floor(top / rowHeight) - overscan);
  const visible = Math.ceil((view.height || rowHeight * 20) / rowHeight) + overscan * 2;
  const last = Math.min(count, first + visible);
  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) rows.push(renderRow(i));

  return (
    <div
      ref={ref}
      className={className}
      onScroll={(e) => {
        const t = e.currentTarget.scrollTop;
        setView((v) => (v.top === t ? v : { ...v, top: t }));
      }}
    >
      {before !== null && before !== undefined ? <div ref={beforeRef}>{before}</div> : null}
      <div style={{ position: 'relative', height: count * rowHeight }}>
        <div style={{ position: 'absolute', left: 0, right: 0, top: first * rowHeight }}>{rows}</div>
      </div>
    </div>
  );
}
