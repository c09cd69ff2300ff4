// What the work area shows while no tab is open: quick connect, the recent profiles and the
// main keyboard shortcuts.
import { useMemo, useState } from 'react';
import { readRecent } from '../state/recent';
import { useShell } from '../state/shell';
import { Icon } from '../widgets/Icon';
import { fullAddress, recentCards } from './listModel';
import { quickConnect } from './quickConnect';
import './sessions.css';

const SHORTCUTS: Array<[string, string[]]> = [
  ['新建连接', ['Ctrl', 'T']],
  ['终端查找', ['Ctrl', 'F']],
  ['切换会话', ['Ctrl', 'Tab']],
];

export function StartPage() {
  const profiles = useShell((s) => s.profiles);
  const [text, setText] = useState('');
  // The recent list is read whenever the page is shown and whenever the profiles change.
  const cards = useMemo(() => recentCards(readRecent(), profiles), [profiles]);
  const go = () => {
    if (!text.trim()) return;
    quickConnect(text);
    setText('');
  };
  return (
    <div className="start">
      <div className="start-col">
        <div className="start-tile">
          <Icon name="terminal" size={24} />
        </div>
        <h1 className="start-title">连接到服务器</h1>
        <div className="start-sub">原生 SSH 引擎 · 密码与公钥认证 · 凭据加密保存在本机</div>
        <form
          className="start-quick"
          onSubmit={(e) => {
            e.preventDefault();
            go();
          }}
        >
          <Icon name="bolt" size={14} className="start-quick-icon" />
          <input
            className="mono"
            type="text"
            placeholder="user@host:port，回车快速连接"
            spellCheck={false}
            autoComplete="off"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <button type="submit" className="btn btn-sm btn-primary" disabled={!text.trim()}>
            连接
          </button>
        </form>
        {cards.length > 0 ? (
          <>
            <div className="start-label">最近会话</div>
            <div className="start-recent">
              {cards.map((p) => (
                <button
                  key={p.id}
                  type="button"
                  className="start-card"
                  title={fullAddress(p)}
                  data-profile-id={p.id}
                  onClick={() => void useShell.getState().connectProfile(p)}
                >
                  <Icon name={p.auth === 'key' ? 'key' : 'server'} size={13} />
                  <span className="start-card-name">{p.name}</span>
                  <span className="start-card-host mono">{p.host}</span>
                </button>
              ))}
            </div>
          </>
        ) : null}
        <div className="start-keys">
          {SHORTCUTS.map(([label, keys]) => (
            <div key={label} className="start-key-card">
              <div className="start-key-label">{label}</div>
              <div className="start-key-caps">
                {keys.map((k, i) => (
                  <span key={k}>
                    {i > 0 ? <span className="start-key-plus">+</span> : null}
                    <kbd className="mono">{k}</kbd>
                  </span>
                ))}
              </div>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
