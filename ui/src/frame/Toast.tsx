import { useToast } from '../state/toast';
import { Icon } from '../widgets/Icon';
import { visibleText } from '../util/shownText';

export function Toast() {
  const msg = useToast((s) => s.msg);
  const tone = useToast((s) => s.tone);
  const clear = useToast((s) => s.clear);
  if (msg === null) return null;
  const ok = tone === 'ok';
  return (
    <div className={'toast' + (ok ? ' is-ok' : '')} role="status" onClick={clear}>
      <Icon name={ok ? 'shieldCheck' : 'warning'} size={13} className={ok ? 'toast-icon is-ok' : 'toast-icon'} />
      <span className="toast-text">{visibleText(msg)}</span>
    </div>
  );
}
