// The "信息" page of the side panel: the remote system's summary for the active tab, or what
// stands in for it (no tab, not connected, reading, failed).
import type { SysInfo } from '../client/types';
import type { Tab } from '../state/shell';
import { useInspect } from '../state/inspect';
import { Icon } from '../widgets/Icon';
import { cpuText, kibText, loadCell, osCode, osColor, shellName, uptimeText, usage, usageTone } from './format';

function copy(text: string) {
  try {
    void navigator.clipboard?.writeText(text).catch(() => undefined);
  } catch {
    /* no clipboard: nothing to do */
  }
}

interface RowProps {
  label: string;
  value: string;
  mono?: boolean;
  copyable?: boolean;
  tip?: string;
}

function InfoRow({ label, value, mono, copyable, tip }: RowProps) {
  const shown = value || '—';
  const canCopy = copyable && shown !== '—';
  const title = tip ?? (canCopy ? '点击复制' : undefined);
  return (
    <div className="si-row">
      <span className="si-label">{label}</span>
      <span
        className={'si-value' + (mono ? ' mono' : '') + (copyable ? ' is-copy' : '')}
        title={title}
        onClick={canCopy ? () => copy(shown) : undefined}
      >
        {shown}
      </span>
    </div>
  );
}

function BarRow({ label, used, total }: { label: string; used: number | null; total: number | null }) {
  const pct = usage(used, total);
  return (
    <div className="si-bar-row">
      <span className="si-label">{label}</span>
      <span className="si-bar">
        {pct !== null ? <span className={`si-bar-fill is-${usageTone(pct)}`} style={{ width: `${pct}%` }} /> : null}
      </span>
      <span className="si-bar-value mono">{pct !== null ? `${kibText(used!)} / ${kibText(total!)}` : '—'}</span>
    </div>
  );
}

function LoadRow({ load, cores }: { load: number[] | null; cores: number | null }) {
  return (
    <div className="si-bar-row">
      <span className="si-label">负载</span>
      {Array.isArray(load) ? (
        <span className="si-load" title="1 / 5 / 15 分钟平均负载">
          {load.slice(0, 3).map((v, i) => {
            const cell = loadCell(v, cores);
            return (
              <span key={i} className="si-load-cell">
                <span className="si-vbar">
                  <span className={`si-vbar-fill is-${cell.tone}`} style={{ height: `${cell.fill}%` }} />
                </span>
                <span className="mono">{v.toFixed(2)}</span>
              </span>
            );
          })}
        </span>
      ) : (
        <span className="si-bar-value mono">—</span>
      )}
    </div>
  );
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

function Summary({ info, tab }: { info: SysInfo; tab: Tab }) {
  const total = num(info.memTotalKb);
  const avail = num(info.memAvailKb);
  const memUsed = total !== null && avail !== null ? Math.max(0, total - avail) : null;
  const load = Array.isArray(info.load) ? info.load.filter((v): v is number => typeof v === 'number') : null;
  const cwd = tab.cwd || '';
  const kernelLine = [text(info.kernel), text(info.arch)].filter(Boolean).join(' · ') || '—';
  return (
    <div className="si">
      <div className="si-os">
        <span className="si-badge mono" style={{ background: osColor(text(info.osId)) }}>
          {osCode(text(info.osId))}
        </span>
        <span className="si-os-text">
          <span className="si-os-name">{text(info.os) || '未知系统'}</span>
          <span className="si-os-kernel">{kernelLine}</span>
        </span>
      </div>
      <BarRow label="内存" used={memUsed} total={total} />
      <BarRow label="磁盘 /" used={num(info.diskUsedKb)} total={num(info.diskTotalKb)} />
      <LoadRow load={load} cores={num(info.cpuCores)} />
      <div className="si-rows">
        <InfoRow label="主机名" value={text(info.hostname)} copyable />
        <InfoRow label="地址" value={text(info.ip) || tab.host} mono copyable />
        <InfoRow label="用户" value={text(info.user)} mono />
        <InfoRow
          label="当前目录"
          value={cwd || text(info.home)}
          mono
          copyable
          tip={cwd ? '终端通过 OSC 7 回报的工作目录' : '提示符未发 OSC 7，显示登录目录'}
        />
        <InfoRow label="运行时长" value={uptimeText(num(info.uptimeSecs))} />
        <InfoRow label="远端时间" value={[text(info.timezone), text(info.remoteTime)].filter(Boolean).join(' ')} mono />
        <InfoRow label="Shell" value={shellName(text(info.shell))} mono />
        <InfoRow label="处理器" value={cpuText(text(info.cpuModel), num(info.cpuCores))} copyable />
      </div>
      <div className="si-foot mono">采集耗时 {String(info.elapsedMs)} ms</div>
    </div>
  );
}

export function SysInfoView({ tab }: { tab: Tab | null }) {
  const id = tab?.id ?? '';
  const info = useInspect((s) => (id ? s.data[id] : undefined));
  const loading = useInspect((s) => (id ? s.loading[id] === true : false));
  const error = useInspect((s) => (id ? s.error[id] ?? '' : ''));

  if (!tab) return <div className="si-note">没有打开的会话</div>;
  if (tab.status !== 'connected' && !info) {
    return <div className="si-note">{tab.status === 'connecting' ? '正在连接…' : '会话未连接'}</div>;
  }
  if (info) return <Summary info={info} tab={tab} />;
  if (loading) {
    return (
      <div className="si-note">
        <Icon name="refresh" size={12} className="spin" /> 正在读取系统信息…
      </div>
    );
  }
  if (error) {
    return (
      <div className="si-failed">
        <div className="si-failed-title">采集失败</div>
        <div className="si-failed-text">{error}</div>
        <button type="button" className="btn btn-sm btn-ghost" onClick={() => void useInspect.getState().fetch(tab.id, true)}>
          重试
        </button>
      </div>
    );
  }
  return null;
}
