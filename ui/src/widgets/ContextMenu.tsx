// A pop-up menu at the pointer, kept 8 px inside the window. It closes on a mouse-down
// outside it, when the window loses focus, and on Esc; an enabled item closes it first and
// then runs its action. Open, it is a layer and holds the keyboard itself (no item chosen):
// Enter on it closes it, Tab goes to its items.
import { useLayoutEffect, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from './Icon';
import { useLayer } from './layers';

export interface MenuItem {
  key: string;
  label: string;
  icon?: string;
  hint?: string;
  danger?: boolean;
  disabled?: boolean;
  onSelect(): void;
}

export interface ContextMenuProps {
  x: number;
  y: number;
  items: MenuItem[];
  onClose(): void;
}

const MARGIN = 8;

/** Where a menu of the given size opened at (x, y) goes so that it stays inside the window. */
export function placeMenu(x: number, y: number, w: number, h: number, winW: number, winH: number) {
  return { left: Math.min(x, winW - w - MARGIN), top: Math.min(y, winH - h - MARGIN) };
}

/**
 * The placement and dismissal every pop-up menu shares: where it goes (inside the window),
 * closing on a mouse-down outside it, on Esc or Enter on the menu itself and when the window
 * loses the focus, and the keyboard going back where it was when it closes. `ref` goes on
 * the menu's element, `menuProps` on it too.
 */
export function usePopupMenu(x: number, y: number, onClose: () => void) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const ref = useRef<HTMLDivElement | null>(null);
  const shut = () => closeRef.current();
  const setLayer = useLayer(shut, { first: () => ref.current, onEnter: shut });
  const [menuRef] = useState(() => (el: HTMLDivElement | null) => {
    ref.current = el;
    setLayer(el);
  });
  const [pos, setPos] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const box = el.getBoundingClientRect();
    setPos(placeMenu(x, y, box.width, box.height, window.innerWidth, window.innerHeight));
  }, [x, y]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      closeRef.current();
    };
    const onBlur = () => closeRef.current();
    document.addEventListener('mousedown', onDown, true);
    window.addEventListener('blur', onBlur);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('blur', onBlur);
    };
  }, []);

  return { ref: menuRef, pos, close: shut, menuProps: { tabIndex: -1 } };
}

export function ContextMenu({ x, y, items, onClose }: ContextMenuProps) {
  const { ref, pos, close, menuProps } = usePopupMenu(x, y, onClose);

  return createPortal(
    <div
      ref={ref}
      {...menuProps}
      className="ctx-menu"
      role="menu"
      style={{ left: pos.left, top: pos.top }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {items.map((item) => (
        <button
          key={item.key}
          type="button"
          role="menuitem"
          className={'ctx-item' + (item.danger ? ' is-danger' : '')}
          aria-disabled={item.disabled || undefined}
          style={item.disabled ? { opacity: 0.4 } : undefined}
          onClick={() => {
            if (item.disabled) return;
            close();
            item.onSelect();
          }}
        >
          {item.icon ? <Icon name={item.icon} size={12} /> : <span className="ctx-icon-slot" />}
          <span className="ctx-label">{item.label}</span>
          {item.hint ? <span className="ctx-key mono">{item.hint}</span> : null}
        </button>
      ))}
    </div>,
    document.body,
  );
}
