// The terminal's right-click menu: copy, paste, find, select all, clear. It opens at the
// pointer (moved inside the window when it would not fit) and closes on a mouse-down
// elsewhere, when the window loses the focus, and on Esc.
import { createPortal } from 'react-dom';
import { Icon } from '../widgets/Icon';
import { usePopupMenu } from '../widgets/ContextMenu';

export interface TermMenuProps {
  x: number;
  y: number;
  hasSelection: boolean;
  onClose(): void;
  onCopy(): void;
  onPaste(): void;
  onFind(): void;
  onSelectAll(): void;
  onClear(): void;
}

interface Entry {
  label: string;
  icon: string;
  hint?: string;
  disabled?: boolean;
  run(): void;
}

export function TermMenu(p: TermMenuProps) {
  const { ref, pos, close, menuProps } = usePopupMenu(p.x, p.y, p.onClose);

  const top: Entry[] = [
    { label: '复制', icon: 'copy', hint: 'Ctrl+Shift+C', disabled: !p.hasSelection, run: p.onCopy },
    { label: '粘贴', icon: 'paste', hint: 'Ctrl+Shift+V', run: p.onPaste },
  ];
  const bottom: Entry[] = [
    { label: '查找', icon: 'search', hint: 'Ctrl+F', run: p.onFind },
    { label: '全选', icon: 'folder', run: p.onSelectAll },
    { label: '清屏', icon: 'eraser', hint: 'Ctrl+Shift+K', run: p.onClear },
  ];
  const item = (e: Entry) => (
    <button
      key={e.label}
      type="button"
      role="menuitem"
      className="ctx-item"
      disabled={e.disabled}
      aria-disabled={e.disabled || undefined}
      // the item never takes the keyboard: the menu gives it back to the terminal as it closes,
      // so what is pasted can be run with Enter at once
      onMouseDown={(ev) => ev.preventDefault()}
      onClick={() => {
        if (e.disabled) return;
        close();
        e.run();
      }}
    >
      <Icon name={e.icon} size={12} />
      <span className="ctx-label">{e.label}</span>
      {e.hint ? <span className="ctx-key mono">{e.hint}</span> : null}
    </button>
  );
  return createPortal(
    <div
      ref={ref}
      {...menuProps}
      className="ctx-menu term-menu"
      role="menu"
      style={{ left: pos.left, top: pos.top }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {top.map(item)}
      <div className="term-menu-sep" role="separator" />
      {bottom.map(item)}
    </div>,
    document.body,
  );
}
