// The appearance and terminal settings pop-over under the title bar's settings button.
// It keeps no state of its own: preferences come from `UiPrefs`, the hotkey and the automatic
// update check from the title bar's copy of the back end's settings. It is a pop-over, not a
// layer: opened by a click it leaves the keyboard where it was (a terminal keeps every key,
// Esc included); it closes on the settings button, a mouse-down outside it and "检查更新".
import { hostHasTray } from '../client/bridge';
import type { Settings } from '../client/types';
import { useUiPrefs, type ThemePref } from '../state/prefs';
import { useUpdate } from '../state/update';
import { Icon } from '../widgets/Icon';
import { Switch } from '../widgets/Switch';

export interface SettingsPanelProps {
  settings: Settings | null;
  recording: boolean;
  hotkeyError: string | null;
  onToggleRecording(): void;
  onToggleAutoCheck(next: boolean): void;
  onCheckUpdate(): void;
}

const THEMES: Array<[ThemePref, string, string]> = [
  ['system', '跟随系统', 'monitor'],
  ['light', '浅色', 'sun'],
  ['dark', '深色', 'moon'],
];

function Row({ label, hint, children }: { label: string; hint?: string; children: React.ReactNode }) {
  return (
    <div className="sp-row">
      <span className="sp-label">{label}</span>
      {hint ? <span className="sp-hint">{hint}</span> : null}
      <span className="sp-ctl">{children}</span>
    </div>
  );
}

export function SettingsPanel(props: SettingsPanelProps) {
  const prefs = useUiPrefs();
  const version = useUpdate((s) => s.version);
  const checking = useUpdate((s) => s.phase === 'checking');
  const { settings, recording, hotkeyError } = props;
  const hotkeyText = recording ? '按下组合键…' : settings?.hotkey || '未设置';

  return (
    <div className="settings-panel" role="dialog" aria-label="外观与终端设置">
      <div className="sp-group">
        <Row label="外观">
          <div className="segmented" role="radiogroup">
            {THEMES.map(([value, text, icon]) => (
              <button
                key={value}
                type="button"
                role="radio"
                aria-checked={prefs.theme === value}
                className={'seg-item' + (prefs.theme === value ? ' is-on' : '')}
                onClick={() => prefs.setTheme(value)}
              >
                <Icon name={icon} size={12} />
                <span>{text}</span>
              </button>
            ))}
          </div>
        </Row>
      </div>
      <div className="sp-group">
        <Row label="终端字号">
          <div className="stepper">
            <button type="button" aria-label="减小字号" onClick={() => prefs.setFontSize(prefs.fontSize - 1)}>
              <Icon name="minus" size={11} />
            </button>
            <span className="stepper-value mono">{prefs.fontSize}</span>
            <button type="button" aria-label="增大字号" onClick={() => prefs.setFontSize(prefs.fontSize + 1)}>
              <Icon name="plus" size={11} />
            </button>
          </div>
        </Row>
        <Row label="日志语义高亮">
          <Switch label="日志语义高亮" on={prefs.highlight} onChange={prefs.setHighlight} />
        </Row>
        <Row label="光标闪烁">
          <Switch label="光标闪烁" on={prefs.cursorBlink} onChange={prefs.setCursorBlink} />
        </Row>
      </div>
      <div className="sp-group">
        <Row label="命令补全" hint="ghost + Tab">
          <Switch label="命令补全" on={prefs.completion} onChange={prefs.setCompletion} />
        </Row>
        <Row label="记录命令历史" hint="敏感命令自动跳过">
          <Switch label="记录命令历史" on={prefs.historyRecord} onChange={prefs.setHistoryRecord} />
        </Row>
      </div>
      <div className="sp-group">
        <Row label="全局热键" hint="唤出 / 收起窗口">
          <button
            type="button"
            className={'hotkey-btn mono' + (recording ? ' is-rec' : '')}
            title="点击后按下组合键即可改键（需至少一个修饰键）"
            onClick={props.onToggleRecording}
          >
            {hotkeyText}
          </button>
        </Row>
        {hotkeyError ? <div className="sp-error" role="alert">{hotkeyError}</div> : null}
      </div>
      <div className="sp-group">
        <Row label="版本" hint={version ? `Marnet ${version}` : 'Marnet —'}>
          <button type="button" className="hotkey-btn" disabled={checking} onClick={props.onCheckUpdate}>
            {checking ? '检查中…' : '检查更新'}
          </button>
        </Row>
        <Row label="启动时自动检查">
          <Switch label="启动时自动检查" on={settings ? settings.autoCheckUpdate : true} onChange={props.onToggleAutoCheck} />
        </Row>
      </div>
      <div className="sp-foot">
        <div>Ctrl+Space 补全 · Ctrl+R 历史 · Ctrl+F 查找 · Ctrl+± 字号</div>
        <div>{hostHasTray() ? '关闭窗口会收进托盘，退出请用托盘菜单' : '没有系统托盘：关闭窗口会退出程序'}</div>
      </div>
    </div>
  );
}
