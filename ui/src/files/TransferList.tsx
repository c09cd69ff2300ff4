// The list of transfers under the file panes: every session's uploads and downloads, newest
// first. The list itself re-renders only when records come or go; a progress update
// re-renders the one row whose record changed.
import { memo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { transferIndex, useFiles, type Transfer } from '../state/files';
import { Icon } from '../widgets/Icon';
import { Shown, visibleText } from '../util/shownText';
import { sizeText } from './format';
import { runningTransfers } from './running';
import { VirtualList } from './VirtualList';

const ROW_HEIGHT = 24;

function percent(t: Transfer): number {
  return t.total > 0 ? Math.min(100, (t.done / t.total) * 100) : 0;
}

export function statusText(t: Transfer): string {
  switch (t.state) {
    case 'done':
      return '完成';
    case 'cancel':
      return '已取消';
    case 'error':
      return '失败';
    default:
      return t.total > 0 ? `${Math.round(percent(t))}%` : sizeText(t.done);
  }
}

const TransferRow = memo(function TransferRow({ task }: { task: string }) {
  const t = useFiles((s) => transferIndex(s.transfers).get(task));
  if (!t) return null;
  const running = t.state === 'running';
  const bar = t.state === 'done' ? 100 : percent(t);
  return (
    <div className={`fx-xfer-row is-${t.state}`} data-task={t.task}>
      <Icon name={t.dir === 'up' ? 'arrow-up' : 'arrow-down'} size={11} />
      <span className="fx-xfer-name" title={visibleText(t.error || t.name)}>
        <Shown text={t.name} />
      </span>
      <span className="fx-xfer-status mono">{statusText(t)}</span>
      <button
        type="button"
        className="fx-row-btn is-shown"
        title={running ? '取消' : '移除记录'}
        onClick={() => (running ? useFiles.getState().cancelTransfer(t.task) : useFiles.getState().dismissTransfer(t.task))}
      >
        <Icon name="x" size={11} />
      </button>
      <span className="fx-xfer-bar" style={{ width: `${bar}%` }} />
    </div>
  );
});

export function TransferList() {
  const tasks = useFiles(useShallow((s) => s.transfers.map((t) => t.task)));
  const running = useFiles((s) => runningTransfers(s.transfers));
  const anyEnded = running < tasks.length;
  return (
    <div className="fx-xfer">
      <div className="fx-xfer-head">
        <span className="fx-xfer-title">传输</span>
        <span className="fx-xfer-count">{running} 个进行中</span>
        <span className="insp-spacer" />
        {anyEnded ? (
          <button type="button" className="fx-xfer-clear" onClick={() => useFiles.getState().clearDone()}>
            清除已结束
          </button>
        ) : null}
      </div>
      <VirtualList
        className="fx-xfer-list"
        count={tasks.length}
        rowHeight={ROW_HEIGHT}
        overscan={4}
        renderRow={(i) => <TransferRow key={tasks[i]} task={tasks[i]} />}
      />
    </div>
  );
}
