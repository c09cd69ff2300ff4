// One saved profile in the session list: a click connects it, a right click opens its menu.
import type { ProfileView } from '../client/types';
import { useShell } from '../state/shell';
import { Icon } from '../widgets/Icon';
import { fullAddress, shortAddress } from './listModel';

export interface SessionItemProps {
  profile: ProfileView;
  online: boolean;
  onMenu(profile: ProfileView, x: number, y: number): void;
}

export function SessionItem({ profile: p, online, onMenu }: SessionItemProps) {
  return (
    <button
      type="button"
      className={'sess' + (online ? ' is-online' : '')}
      title={`${fullAddress(p)}  ·  单击连接，右键更多`}
      data-profile-id={p.id}
      onClick={() => void useShell.getState().connectProfile(p)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(p, e.clientX, e.clientY);
      }}
    >
      <span className="sess-avatar">
        <Icon name={p.auth === 'key' ? 'key' : 'server'} size={14} />
        {online ? <span className="sess-dot" /> : null}
      </span>
      <span className="sess-text">
        <span className="sess-name">{p.name}</span>
        <span className="sess-addr mono">{shortAddress(p)}</span>
      </span>
      {p.hasSecret ? (
        <span className="sess-lock" title="已保存密码">
          <Icon name="lock" size={12} />
        </span>
      ) : null}
      <Icon name="chevron" size={12} className="sess-chev" />
    </button>
  );
}
