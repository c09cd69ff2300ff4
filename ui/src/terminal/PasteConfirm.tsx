// The confirmation of a paste of several lines, over its own pane only. Enter and Esc
// answer it while it shows, unless the key is meant for another part of the page (the
// focus is in a field outside the pane), so typing elsewhere never runs the paste. A click
// on the card keeps the focus in the pane, and a focus that went nowhere (the page's body)
// still counts as the pane's.
import { useLayoutEffect, useRef, type RefObject } from 'react';
import { Icon } from '../widgets/Icon';
import { countLines, pastePreview } from './paste';

export interface PasteConfirmProps {
  text: string;
  pane: RefObject<HTMLElement | null>;
  onCancel(): void;
  onConfirm(): void;
}

export function PasteConfirm({ text, pane, onCancel, onConfirm }: PasteConfirmProps) {
  const answers = useRef({ onCancel, onConfirm });
  answers.current = { onCancel, onConfirm };

  // Taken as the card appears, not after it is drawn: an Enter pressed the moment it shows
  // must answer it instead of reaching the shell.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' && e.key !== 'Escape') return;
      const el = pane.current;
      if (!el || !(e.target instanceof Node)) return;
      const nowhere = e.target === document.body || e.target === document.documentElement || e.target === document;
      if (!nowhere && !el.contains(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') answers.current.onCancel();
      else answers.current.onConfirm();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [pane]);

  return (
    <div className="pc-mask" tabIndex={-1} onMouseDown={(e) => e.stopPropagation()}>
      <div className="pc-card" role="dialog" aria-modal="false">
        <div className="pc-head">
          <Icon name="warning" size={15} className="pc-warn" />
          <span>确认粘贴 {countLines(text)} 行命令？</span>
        </div>
        <pre className="pc-preview mono">{pastePreview(text)}</pre>
        <div className="pc-tip">多行内容会被逐行执行，粘贴进来即等同于在服务器上敲回车。请确认来源可信。</div>
        <div className="pc-foot">
          <button type="button" className="btn btn-sm btn-ghost" onClick={onCancel}>
            取消 <kbd className="pc-kbd mono">Esc</kbd>
          </button>
          <button type="button" className="btn btn-sm btn-primary" onClick={onConfirm}>
            粘贴并执行 <kbd className="pc-kbd mono">Enter</kbd>
          </button>
        </div>
      </div>
    </div>
  );
}
