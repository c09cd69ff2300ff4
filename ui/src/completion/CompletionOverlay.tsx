// The floating completion / history list drawn over a terminal pane, rendered from the state
// the pane's completion controller reports. Row hover selects, a click accepts; a mouse press
// on the box is cancelled so that the terminal keeps the keyboard focus.
import { useEffect, useRef } from 'react';
import type { CandidateKind, OverlayState } from './CompletionController';
import { visibleText } from '../util/shownText';
import './completion.css';

export interface CompletionOverlayProps {
  state: OverlayState | null;
  onSelect(i: number): void;
  onPick(i: number): void;
}

const KIND_LABEL: Record<CandidateKind, string> = {
  history: '历史',
  command: '命令',
  sub: '子命令',
  flag: '参数',
  snippet: '片段',
  path: '路径',
};

// Candidates may be a server's file names: shown with their control characters visible.
function Text({ text, needle }: { text: string; needle: string }) {
  const n = needle.length;
  if (n > 0 && text.slice(0, n).toLowerCase() === needle.toLowerCase()) {
    return (
      <bdi className="cmp-text">
        <b className="cmp-hit">{visibleText(text.slice(0, n))}</b>
        {visibleText(text.slice(n))}
      </bdi>
    );
  }
  return (
    <bdi className="cmp-text">{visibleText(text)}</bdi>
  );
}

function emptyText(state: OverlayState): string {
  if (state.mode === 'history') return state.query ? '没有匹配项' : '暂无命令历史';
  return state.remoteLoading ? '正在读取远端目录…' : '没有匹配项';
}

export function CompletionOverlay({ state, onSelect, onPick }: CompletionOverlayProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const index = state?.index ?? -1;
  const items = state?.items;
  useEffect(() => {
    const row = listRef.current?.querySelector('.cmp-item.is-on');
    if (row && typeof (row as HTMLElement).scrollIntoView === 'function') (row as HTMLElement).scrollIntoView({ block: 'nearest' });
  }, [index, items]);
  if (!state || !state.open) return null;
  return (
    <div
      className={'cmp-float' + (state.bottom !== undefined ? ' is-above' : '')}
      style={
        state.bottom !== undefined
          ? { left: state.left, bottom: state.bottom, maxHeight: state.maxHeight }
          : { left: state.left, top: state.top }
      }
      onMouseDown={(e) => e.preventDefault()}
    >
      <div className="cmp-head">
        {state.mode === 'history' ? (
          <>
            <span className="cmp-title">历史搜索</span>
            {state.query ? <span className="cmp-query">{state.query}</span> : <span className="cmp-placeholder">输入关键字过滤…</span>}
            <span className="cmp-caret" />
          </>
        ) : (
          <>
            <span className="cmp-title">补全</span>
            <span className="cmp-count">{state.items.length}</span>
            {state.remoteLoading && (
              <span className="cmp-loading">
                <span className="cmp-spinner spin" />
                读取远端
              </span>
            )}
          </>
        )}
        <span className="cmp-hint">
          <kbd>↑↓</kbd> 选择 <kbd>Tab</kbd> 接受 <kbd>Esc</kbd> 关闭
        </span>
      </div>
      <div className="cmp-list" ref={listRef}>
        {state.items.length === 0 ? (
          <div className="cmp-empty">{emptyText(state)}</div>
        ) : (
          state.items.map((c, i) => (
            <div
              key={c.replace + c.text}
              className={'cmp-item' + (i === state.index ? ' is-on' : '')}
              onMouseEnter={() => onSelect(i)}
              onClick={() => onPick(i)}
            >
              <span className={`cmp-kind k-${c.kind}`}>{KIND_LABEL[c.kind]}</span>
              <Text text={c.text} needle={state.needle} />
              <span className="cmp-desc">{c.desc}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
