// The update dialog: the outcome of an update check, the download with its progress bar,
// the installer launch, and failures with a retry and the browser-download fallback.
// It only renders `UpdateState`; while a download or the launch runs nothing closes it.
import { useState, type ReactNode } from 'react';
import { backend } from '../client/backend';
import { isBusy, useUpdate, type UpdatePhase } from '../state/update';
import { formatBytes } from '../util/bytes';
import { Icon } from '../widgets/Icon';
import { useLayer } from '../widgets/layers';
import { downloadPercent, releaseDateText, sourceHost } from './format';
import './update.css';

// Esc on top closes it, except while a download or the launch runs (the key goes nowhere then).
function escToClose(): void {
  const { phase, close } = useUpdate.getState();
  if (!isBusy(phase)) close();
}

function heading(phase: UpdatePhase, latest: string, pubDate: string, version: string): [string, string] {
  const current = version ? `当前版本 ${version}` : '';
  switch (phase) {
    case 'latest':
      return ['已是最新版本', '更新源上没有比当前更新的版本'];
    case 'available':
      return [latest ? `发现新版本 ${latest}` : '发现新版本', pubDate ? `发布于 ${releaseDateText(pubDate)}` : current];
    case 'downloading':
      return ['正在下载更新', '下载完成后会自动安装并重启'];
    case 'installing':
      return ['正在安装', current];
    case 'error':
      return ['检查更新失败', '可以稍后重试，或者手动下载安装包'];
    default:
      return ['检查更新', current];
  }
}

function Body(): ReactNode {
  const { phase, info, error, done, total, version } = useUpdate();
  switch (phase) {
    case 'checking':
      return (
        <div className="upd-wait">
          <span className="upd-spin" />
          正在连接更新源…
        </div>
      );
    case 'latest':
      return (
        <div className="upd-same">
          <Icon name="shieldCheck" size={13} />
          <span>
            当前版本 <b className="mono">{version || '—'}</b> 已是最新。
          </span>
        </div>
      );
    case 'available': {
      if (!info) return null;
      const notes = typeof info.notes === 'string' ? info.notes.trim() : '';
      return (
        <>
          <div className="upd-vers">
            <span className="upd-tag mono">{info.current}</span>
            <Icon name="arrow-up" size={12} className="upd-arrow" />
            <span className="upd-tag is-new mono">{info.latest}</span>
            {info.size > 0 ? <span className="upd-size mono">{formatBytes(info.size)}</span> : null}
          </div>
          {notes ? <pre className="upd-notes">{notes}</pre> : null}
        </>
      );
    }
    case 'downloading': {
      const pct = downloadPercent(done, total);
      return (
        <div className="upd-prog">
          <div className="upd-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
            <div className="upd-bar-fill" style={{ width: `${pct}%` }} />
          </div>
          <div className="upd-prog-meta">
            <span className="mono">{pct}%</span>
            <span className="mono">
              {formatBytes(done)}
              {total > 0 ? ` / ${formatBytes(total)}` : ''}
            </span>
          </div>
        </div>
      );
    }
    case 'installing':
      return (
        <div className="upd-installing">
          <span className="upd-spin" />
          正在安装，应用会自动重启…
        </div>
      );
    case 'error':
      return (
        <>
          <div className="modal-error upd-error">{error}</div>
          {info?.url ? (
            <button
              type="button"
              className="upd-link"
              onClick={() => {
                backend.openExternal(info.url).catch(() => undefined);
              }}
            >
              改用浏览器下载安装包
            </button>
          ) : null}
        </>
      );
    default:
      return null;
  }
}

function Foot(): ReactNode {
  const { phase, info, close, checkNow, downloadAndInstall } = useUpdate();
  const host = phase === 'error' ? '' : sourceHost(info);
  let primary: ReactNode = null;
  if (phase === 'available') {
    primary = (
      <button type="button" className="btn btn-sm btn-primary" onClick={() => void downloadAndInstall()}>
        下载并安装
      </button>
    );
  } else if (phase === 'error') {
    primary = (
      <button type="button" className="btn btn-sm btn-primary" onClick={() => void checkNow()}>
        重试
      </button>
    );
  } else if (phase === 'latest') {
    primary = (
      <button type="button" className="btn btn-sm btn-primary" onClick={close}>
        知道了
      </button>
    );
  }
  return (
    <div className="modal-foot">
      <div className="hint">{host}</div>
      {isBusy(phase) ? null : (
        <>
          <button type="button" className="btn btn-sm btn-ghost" onClick={close}>
            {phase === 'available' ? '稍后' : '关闭'}
          </button>
          {primary}
        </>
      )}
    </div>
  );
}

// Only the start-up check opens the dialog straight on a newer version; a check the user asks
// for opens it while checking. The start-up one comes while the user may be typing elsewhere:
// it leaves the keyboard there until it is clicked.
const openedByItself = () => useUpdate.getState().phase === 'available';

export function UpdateDialog() {
  const [unasked] = useState(openedByItself);
  const layerRef = useLayer(escToClose, { question: true, unasked });
  const phase = useUpdate((s) => s.phase);
  const latest = useUpdate((s) => s.info?.latest ?? '');
  const pubDate = useUpdate((s) => s.info?.pubDate ?? '');
  const version = useUpdate((s) => s.version);
  const close = useUpdate((s) => s.close);
  const [title, sub] = heading(phase, latest, pubDate, version);
  const busy = isBusy(phase);
  return (
    <div
      className="modal-mask"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        ref={layerRef}
        className="modal is-update"
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-label={title}
        data-phase={phase}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="modal-head">
          <div className={'modal-mark' + (phase === 'error' ? ' is-danger' : '')}>
            <Icon name={phase === 'error' ? 'warning' : 'refresh'} size={14} />
          </div>
          <div className="modal-titles">
            <div className="modal-title">{title}</div>
            {sub ? <div className="modal-sub">{sub}</div> : null}
          </div>
          {busy ? null : (
            <button type="button" className="modal-x" title="关闭" aria-label="关闭" onClick={close}>
              <Icon name="x" size={11} />
            </button>
          )}
        </div>
        <div className="modal-body">
          <Body />
        </div>
        <Foot />
      </div>
    </div>
  );
}
