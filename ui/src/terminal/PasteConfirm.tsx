// The confirmation of a paste of several lines, over its own pane only. It is a layer that
// stands over the pane (widgets/layers.ts, `over`): while it waits it has the keyboard there,
// and no key reaches the terminal under it. A key typed in the pane, or where nothing has the
// keyboard, is taken as typed on the card: Enter pastes, Esc cancels, Tab and Shift+Tab go
// round its two buttons (Enter or space presses the one reached), any other key goes nowhere.
// Keys typed in another part of the page (a field outside the pane) are left alone, so typing
// elsewhere never runs the paste. A click on the card keeps the keyboard on it.
import { useRef, type RefObject } from 'react';
import { Icon } from '../widgets/Icon';
import { useLayer } from '../widgets/layers';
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
  // the card takes the keyboard as it appears, not after it is drawn: an Enter pressed the
  // moment it shows answers it instead of reaching the shell
  const layerRef = useLayer(() => answers.current.onCancel(), {
    over: () => pane.current,
    onEnter: () => answers.current.onConfirm(),
  });

  return (
    <div className="pc-mask" tabIndex={-1} onMouseDown={(e) => e.stopPropagation()}>
      <div ref={layerRef} className="pc-card" role="dialog" aria-modal="false" tabIndex={-1}>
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
