// The import and export dialog opened from the session list's foot. It exists only while
// open, and is a layer: it takes the keyboard as it opens, Esc closes it when it is on top (a
// question over it answers Esc itself) and goes no further; closed, it gives the keyboard back.
import { useRef } from 'react';
import { useShell } from '../state/shell';
import { Icon } from '../widgets/Icon';
import { useLayer } from '../widgets/layers';
import { ExportTab } from './ExportTab';
import { ImportTab } from './ImportTab';
import { importable } from './importExportModel';
import { Segmented } from './Segmented';
import { useImportExport } from './useImportExport';
import './sessions.css';

export function ImportExportDialog({ onClose }: { onClose(): void }) {
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const layerRef = useLayer(() => closeRef.current());
  const io = useImportExport();
  const profileCount = useShell((s) => s.profiles.length);

  const isImport = io.tab === 'import';
  const count = importable(io.source?.preview ?? null);
  let hint: string;
  if (!isImport) hint = '密码默认不导出';
  else if (io.result) hint = '会话列表已刷新';
  else if (io.source) hint = `将导入 ${count} 个`;
  else hint = '支持 .xts / .xsh / .json';

  return (
    <div
      className="modal-mask"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={layerRef}
        className="modal io-modal"
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="modal-head">
          <div className="modal-mark">
            <Icon name={isImport ? 'arrow-down' : 'arrow-up'} size={14} />
          </div>
          <div className="modal-titles">
            <div className="modal-title">会话导入 / 导出</div>
            <div className="modal-sub">从 Xshell 迁移，或把会话备份成文件</div>
          </div>
          <button type="button" className="icon-btn modal-close" title="关闭" onClick={onClose}>
            <Icon name="close" size={13} />
          </button>
        </div>
        <div className="modal-body io-body">
          <Segmented
            value={io.tab}
            onChange={io.setTab}
            options={[
              { value: 'import', label: '导入', icon: 'arrow-down' },
              { value: 'export', label: '导出', icon: 'arrow-up' },
            ]}
          />
          {isImport ? <ImportTab io={io} /> : <ExportTab io={io} />}
          {io.error ? (
            <div className="modal-error io-error">
              <Icon name="warning" size={12} />
              <span>{io.error}</span>
            </div>
          ) : null}
        </div>
        <div className="modal-foot">
          <div className="hint">{hint}</div>
          <button type="button" className="btn btn-sm btn-ghost" onClick={onClose}>
            {io.result !== null || io.message !== '' ? '关闭' : '取消'}
          </button>
          {isImport ? (
            <button
              type="button"
              className="btn btn-sm btn-primary"
              disabled={io.busy || !io.source || count === 0 || io.result !== null}
              onClick={() => void io.runImport()}
            >
              {io.busy ? '处理中…' : `导入 ${count}`}
            </button>
          ) : (
            <button
              type="button"
              className="btn btn-sm btn-primary"
              disabled={io.busy || profileCount === 0}
              onClick={() => void io.runExport()}
            >
              {io.busy ? '导出中…' : '导出'}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
