// The import tab: choose a source, see what it holds, import it with a handling of
// existing sessions, and store one password for the imported ones that have none.
import type { ImportItem } from '../client/types';
import { Icon } from '../widgets/Icon';
import { importable, notStoredLine } from './importExportModel';
import { Segmented } from './Segmented';
import type { ImportExport } from './useImportExport';

function SourceChoice({ io }: { io: ImportExport }) {
  return (
    <div className="io-box">
      <div className="io-box-title">选择来源</div>
      <div className="io-box-sub">
        Xshell：文件 → 导出 得到的 <code>.xts</code>，或整个 Sessions 目录
      </div>
      <div className="io-buttons">
        <button type="button" className="btn btn-sm btn-primary" disabled={io.busy} onClick={() => void io.pickFile()}>
          选择文件
        </button>
        <button type="button" className="btn btn-sm btn-ghost" disabled={io.busy} onClick={() => void io.pickFolder()}>
          选择文件夹
        </button>
        {io.localDir ? (
          <button type="button" className="btn btn-sm btn-ghost" disabled={io.busy} onClick={() => void io.scanLocal()}>
            <Icon name="bolt" size={12} />
            用本机 Xshell
          </button>
        ) : null}
      </div>
      {io.localDir ? <div className="io-local mono">{io.localDir}</div> : null}
    </div>
  );
}

function ItemRow({ item }: { item: ImportItem }) {
  const skip = typeof item.skip === 'string' && item.skip ? item.skip : null;
  return (
    <div className={'io-item' + (skip ? ' is-skipped' : '')}>
      <Icon name={item.auth === 'key' ? 'key' : 'server'} size={13} className="io-item-icon" />
      <div className="io-item-text">
        <div className="io-item-head">
          <span className="io-item-name">{item.name || item.host}</span>
          {item.group ? <span className="io-item-group">{item.group}</span> : null}
        </div>
        <div className="io-item-addr mono">{`${item.user || '?'}@${item.host}${item.port === 22 ? '' : `:${item.port}`}`}</div>
        {skip ? (
          <div className="io-item-skip">{skip}</div>
        ) : item.note ? (
          <div className="io-item-note">{item.note}</div>
        ) : null}
      </div>
    </div>
  );
}

function PasswordBox({ io }: { io: ImportExport }) {
  if (io.stored !== null) {
    return <div className="io-pass io-pass-done">已为 {io.stored} 个会话保存密码（AES-256-GCM 加密，只存在本机）</div>;
  }
  const n = io.bareIds.length;
  return (
    <div className="io-pass">
      <div className="io-pass-title">这 {n} 个会话还没有密码</div>
      <div className="io-pass-sub">
        Xshell 的密码是它自己加密保存的，导不出来。同一批机器通常一个口令， 在这里一次填完，之后双击就直连。
      </div>
      <div className="io-pass-row">
        <input
          type="password"
          className="io-pass-input"
          placeholder="统一的登录密码"
          autoComplete="off"
          spellCheck={false}
          value={io.password}
          onChange={(e) => io.setPassword(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void io.storePassword();
            }
          }}
        />
        <button
          type="button"
          className="btn btn-sm btn-primary"
          disabled={io.password === '' || io.storing}
          onClick={() => void io.storePassword()}
        >
          {io.storing ? '保存中…' : `保存到 ${n} 个`}
        </button>
      </div>
    </div>
  );
}

export function ImportTab({ io }: { io: ImportExport }) {
  if (!io.source) return <SourceChoice io={io} />;
  const { preview } = io.source;
  const ok = importable(preview);
  const bad = preview.total - ok;
  const r = io.result;
  const notStored = r ? notStoredLine(r) : null;
  return (
    <>
      <div className="io-summary">
        <span className="io-badge">{preview.kind === 'xshell' ? 'Xshell' : 'Marnet'}</span>
        <span>
          识别到 <b>{preview.total}</b> 个会话
          {bad > 0 ? <span className="io-warn">，{bad} 个无法导入</span> : null}
        </span>
        <button type="button" className="io-link" onClick={io.changeSource}>
          换来源
        </button>
      </div>
      <div className="io-items">
        {preview.items.map((item, i) => (
          <ItemRow key={i} item={item} />
        ))}
      </div>
      <div className="io-mode">
        <span className="field-label">同名会话</span>
        <Segmented
          value={io.mode}
          onChange={io.setMode}
          options={[
            { value: 'skip', label: '跳过' },
            { value: 'overwrite', label: '覆盖' },
            { value: 'duplicate', label: '都留下' },
          ]}
        />
      </div>
      {r ? (
        <div className="io-result">
          <Icon name="shieldCheck" size={12} />
          <span>
            已导入 <b>{r.added}</b> 个{r.updated > 0 ? ` · 覆盖 ${r.updated} 个` : ''}
            {r.skipped > 0 ? ` · 跳过 ${r.skipped} 个` : ''}
          </span>
        </div>
      ) : null}
      {notStored ? <div className="io-warn">{notStored}</div> : null}
      {r && io.bareIds.length > 0 ? <PasswordBox io={io} /> : null}
    </>
  );
}
