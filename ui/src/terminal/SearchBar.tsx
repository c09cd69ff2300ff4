// The find bar over a terminal pane's top right corner. Its query, options and result live
// in the pane (they outlast the bar while another tab is shown); the bar searches 80 ms
// after the last change, steps with Enter / Shift+Enter and closes with Esc.
import { useEffect, useRef } from 'react';
import type { SearchAddon } from '@xterm/addon-search';
import type { EffectiveTheme } from '../state/theme';
import { Icon } from '../widgets/Icon';
import { matchDecorations } from './themes';

export interface FindOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
}

export interface FindState extends FindOptions {
  query: string;
  /** The last result the search reported, or null before the first one. */
  result: { index: number; count: number } | null;
}

export const EMPTY_FIND: FindState = { query: '', caseSensitive: false, wholeWord: false, regex: false, result: null };

export const SEARCH_DELAY_MS = 80;

/** The opening each pane's bar last took the focus for. */
const focusedToken = new WeakMap<SearchAddon, number>();

/** The count shown beside the query. */
export function countText(find: FindState): { text: string; none: boolean } {
  if (find.query === '') return { text: '', none: false };
  if (!find.result) return { text: '…', none: false };
  if (find.result.count === 0) return { text: '无结果', none: true };
  return { text: `${find.result.index + 1}/${find.result.count}`, none: false };
}

export interface SearchBarProps {
  search: SearchAddon;
  theme: EffectiveTheme;
  find: FindState;
  /** Focus the input (with its text selected) 20 ms after mounting or when this changes. */
  focusToken: number;
  onChange(patch: Partial<FindState>): void;
  onClose(): void;
  /** After a step: the terminal takes the focus. */
  onStep(): void;
}

export function SearchBar({ search, theme, find, focusToken, onChange, onClose, onStep }: SearchBarProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  const changeRef = useRef(onChange);
  changeRef.current = onChange;
  const { query, caseSensitive, wholeWord, regex } = find;
  const options = (incremental: boolean) => ({
    caseSensitive,
    wholeWord,
    regex,
    incremental,
    decorations: matchDecorations(theme),
  });

  useEffect(() => {
    const sub = search.onDidChangeResults(({ resultIndex, resultCount }) =>
      changeRef.current({ result: { index: resultIndex, count: resultCount } }),
    );
    return () => sub.dispose();
  }, [search]);

  useEffect(() => {
    // a bar shown again because its tab came back leaves the focus to the terminal
    if (focusedToken.get(search) === focusToken) return;
    focusedToken.set(search, focusToken);
    const t = setTimeout(() => {
      inputRef.current?.focus();
      inputRef.current?.select();
    }, 20);
    return () => clearTimeout(t);
  }, [search, focusToken]);

  // The search add-on keeps its match decorations when only an option changed; they are
  // dropped here so that the count follows the options too.
  const lastOptions = useRef('');
  useEffect(() => {
    const t = setTimeout(() => {
      try {
        const key = `${caseSensitive}${wholeWord}${regex}`;
        if (key !== lastOptions.current) {
          lastOptions.current = key;
          search.clearDecorations();
        }
        if (query === '') {
          search.clearDecorations();
          changeRef.current({ result: null });
        } else {
          search.findNext(query, options(true));
        }
      } catch {
        /* a pattern the search cannot use finds nothing */
      }
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [search, query, caseSensitive, wholeWord, regex, theme]);

  const step = (back: boolean) => {
    if (query === '') return;
    try {
      if (back) search.findPrevious(query, options(false));
      else search.findNext(query, options(false));
    } catch {
      /* as above */
    }
    onStep();
  };

  const close = () => {
    search.clearDecorations();
    onChange({ query: '', result: null });
    onClose();
  };

  const count = countText(find);
  const opt = (on: boolean) => 'sb-opt' + (on ? ' is-on' : '');
  return (
    <div className="searchbar" onMouseDown={(e) => e.stopPropagation()}>
      <Icon name="search" size={12} className="sb-icon" />
      <input
        ref={inputRef}
        className="sb-input mono"
        placeholder="在终端中查找"
        spellCheck={false}
        value={query}
        onChange={(e) => onChange({ query: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            step(e.shiftKey);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            close();
          }
        }}
      />
      <span className={'sb-count mono' + (count.none ? ' is-none' : '')}>{count.text}</span>
      <button type="button" className={opt(caseSensitive)} title="区分大小写" onClick={() => onChange({ caseSensitive: !caseSensitive })}>
        Aa
      </button>
      <button type="button" className={opt(wholeWord) + ' mono'} title="全词匹配" onClick={() => onChange({ wholeWord: !wholeWord })}>
        ab
      </button>
      <button type="button" className={opt(regex) + ' mono'} title="正则表达式" onClick={() => onChange({ regex: !regex })}>
        .*
      </button>
      <span className="sb-sep" />
      <button type="button" className="sb-btn" title="上一个（Shift+Enter）" onClick={() => step(true)}>
        <Icon name="chevron-up" size={13} />
      </button>
      <button type="button" className="sb-btn" title="下一个（Enter）" onClick={() => step(false)}>
        <Icon name="chevron-down" size={13} />
      </button>
      <button type="button" className="sb-btn" title="关闭（Esc）" onClick={close}>
        <Icon name="x" size={13} />
      </button>
    </div>
  );
}
