// The export tab: every saved profile to the own JSON format (passwords only when asked) or
// to OpenSSH client configuration text.
import { useShell } from '../state/shell';
import { Icon } from '../widgets/Icon';
import { Segmented } from './Segmented';
import type { ImportExport } from './useImportExport';

export function ExportTab({ io }: { io: ImportExport }) {
  const count = useShell((s) => s.profiles.length);
  return (
    <>
      <div className="io-box">
        <div className="io-box-title">导出 {count} 个会话</div>
        <div className="io-box-sub">Xshell 的 .xts 是它自己的加密容器，写不出去；这里给的是可读格式。</div>
      </div>
      <div className="field io-format">
        <span className="field-label">格式</span>
        <Segmented
          value={io.format}
          onChange={io.setFormat}
          options={[
            { value: 'json', label: 'Marnet JSON' },
            { value: 'openssh', label: 'OpenSSH config' },
          ]}
        />
      </div>
      <div className="io-hint">
        {io.format === 'json'
          ? '可在其它电脑上用「导入」还原，分组、认证方式都在。'
          : '放进 ~/.ssh/config，用 ssh <别名> 直接连命令行与 git。'}
      </div>
      {io.format === 'json' ? (
        <label className="io-secret">
          <input type="checkbox" checked={io.includeSecret} onChange={(e) => io.setIncludeSecret(e.target.checked)} />
          <span>
            <span className="io-secret-title">连同密码一起导出</span>
            <span className="io-secret-sub">明文写进文件，只在自己可信的机器间传</span>
          </span>
        </label>
      ) : null}
      {io.message ? (
        <div className="io-result">
          <Icon name="shieldCheck" size={12} />
          <span>{io.message}</span>
        </div>
      ) : null}
    </>
  );
}
