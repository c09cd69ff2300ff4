// The footer of the main area: the active tab's state, address, size, connected time and
// receive rate, the system chip that opens the session-information panel, the host-key
// verdict, the engine and the number of open tabs.
import { useEffect, useRef, useState } from 'react';
import { sessionBus } from '../client/sessionBus';
import { useInspect } from '../state/inspect';
import type { SysInfo } from '../client/types';
import { formatBytes } from '../util/bytes';
import { Icon } from '../widgets/Icon';
import { osColor } from '../inspector/format';
import { STATUS_LABEL, useShell } from '../state/shell';
import { formatElapsed, memoryUse, shortOsName } from './statusFormat';
import './terminal.css';

export const TICK_MS = 1000;
export const ENGINE_LABEL = 'libssh · AES-256';

/**
 * The bar's clock and the active tab's receive rate, the only items that change with time.
 * Every `TICK_MS` the shown rate becomes the bytes counted since the last tick and the
 * connected time moves on. They live in a component of their own, so a tick renders these
 * two items and nothing else of the bar. Nothing on the bar changes with time unless a tab
 * is active, so without one no timer runs and an idle page is not woken up for nothing.
 */
function TickingItems({ tabId, connectedAt, connected }: {
  tabId: string;
  connectedAt: number | undefined;
  connected: boolean;
}) {
  const [rate, setRate] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  const count = useRef(0);
  useEffect(() => {
    count.current = 0;
    setRate(0);
    return sessionBus.subscribeSession(tabId, {
      onData: (bytes) => {
        count.current += bytes.length;
      },
    });
  }, [tabId]);
  useEffect(() => {
    setNow(Date.now());
    const t = setInterval(() => {
      setRate(count.current);
      count.current = 0;
      setNow(Date.now());
    }, TICK_MS);
    return () => clearInterval(t);
  }, []);
  return (
    <>
      {connected ? <span className="st-item mono st-time">{formatElapsed(connectedAt, now)}</span> : null}
      {rate > 0 ? <span className="st-item st-dim mono st-rate">{`↓ ${formatBytes(rate)}/s`}</span> : null}
    </>
  );
}

function SystemChip({ info, open }: { info: SysInfo | undefined; open: boolean }) {
  const mem = info ? memoryUse(info.memTotalKb, info.memAvailKb) : null;
  return (
    <button
      type="button"
      className={'st-item st-sys' + (open ? ' is-on' : '')}
      title={open ? '收起会话信息' : '展开会话信息（系统概览）'}
      onClick={() => useInspect.getState().toggle()}
    >
      {info ? (
        <>
          <span className="os-dot" style={{ background: osColor(info.osId) }} />
          <span>{shortOsName(info.os)}</span>
          {typeof info.cpuCores === 'number' && info.cpuCores !== 0 ? (
            <span className="st-dim mono">{info.cpuCores}C</span>
          ) : null}
          {mem !== null ? <span className="st-dim mono">内存 {mem}%</span> : null}
        </>
      ) : (
        <>
          <Icon name="info" size={12} />
          <span>会话信息</span>
        </>
      )}
    </button>
  );
}

export function StatusBar() {
  const tab = useShell((s) => s.tabs.find((t) => t.id === s.activeId) ?? null);
  const count = useShell((s) => s.tabs.length);
  const inspectOpen = useInspect((s) => s.open);
  const info = useInspect((s) => (tab ? s.data[tab.id] : undefined));
  const connected = tab?.status === 'connected';
  return (
    <footer className="statusbar">
      <span className="st-item st-state">
        <span className={'dot ' + (tab ? tab.status : 'idle')} />
        {tab ? STATUS_LABEL[tab.status] : '就绪'}
      </span>
      {tab ? <span className="st-item mono st-addr">{`${tab.user}@${tab.host}:${tab.port}`}</span> : null}
      {connected ? <span className="st-sep" /> : null}
      {connected ? <span className="st-item mono st-size">{`${tab.cols}x${tab.rows}`}</span> : null}
      {/* one instance for the page's life while a tab is active: switching tabs keeps its clock */}
      {tab ? <TickingItems tabId={tab.id} connectedAt={tab.connectedAt} connected={connected} /> : null}
      {tab ? <SystemChip info={info} open={inspectOpen} /> : null}
      <span className="st-spacer" />
      {/* The verdict on the key of the connection the tab has now: a tab that is not connected
          has none, whatever an earlier connection of it was told (a reconnect refused for a
          changed key keeps the earlier connection's fields). */}
      {connected && tab.hostKey ? (
        <span
          className={'st-item st-key' + (tab.hostKeyNew ? ' is-new' : '')}
          title={`${tab.hostKeyNew ? '首次连接，已记录指纹' : '指纹已校验'}\n${tab.hostKey}`}
        >
          <Icon name={tab.hostKeyNew ? 'shield' : 'shieldCheck'} size={12} />
          {tab.hostKeyNew ? '新主机指纹已记录' : '主机指纹已校验'}
        </span>
      ) : null}
      <span className="st-sep" />
      <span className="st-item st-dim">{ENGINE_LABEL}</span>
      <span className="st-item st-dim st-count">{count} 会话</span>
    </footer>
  );
}
