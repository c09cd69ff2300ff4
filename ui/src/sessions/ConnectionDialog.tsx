// The dialog that creates, edits and opens a connection: the view of a `ConnectionModel`,
// which holds the form and runs the submit (saving when asked, guarding against a second
// profile for a saved address, always ending in a new tab). What is left here is drawing,
// the keyboard focus, the key-file picker and the question about a repeated address.
import {
  useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type InputHTMLAttributes, type ReactNode,
} from 'react';
import { dialogs } from '../client/bridge';
import type { AuthKind } from '../client/types';
import { useShell } from '../state/shell';
import { AskDialog, type Ask } from '../widgets/AskDialog';
import { Icon } from '../widgets/Icon';
import { withKeyboardKept } from '../widgets/focusReturn';
import { useLayer } from '../widgets/layers';
import { firstFocus, groupSuggestions, isEdit, type ConnForm } from './connectionForm';
import { ConnectionModel, type RepeatedAddress } from './connectionModel';
import { Segmented } from './Segmented';
import './sessions.css';

function Field({ label, children, hint }: { label: string; children: ReactNode; hint?: ReactNode }) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      {children}
      {hint}
    </label>
  );
}

type TextField = 'host' | 'port' | 'user' | 'group' | 'password' | 'keyPath' | 'passphrase' | 'name';

/** A text field of the form (plain text unless `type` says otherwise), bound to the model. */
function FormText({
  model, values, field, ...attrs
}: { model: ConnectionModel; values: ConnForm; field: TextField } & Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange'>) {
  return <input type="text" autoComplete="off" {...attrs} value={values[field]} onChange={(e) => model.set(field, e.target.value)} />;
}

function StoredHint({ auth }: { auth: AuthKind }) {
  return (
    <span className="cd-stored">
      <Icon name="shieldCheck" size={12} />
      {auth === 'key' ? '已保存口令，留空则沿用；输入新口令即覆盖' : '已保存密码，留空则沿用；输入新密码即覆盖'}
    </span>
  );
}

function duplicateBody(p: { name: string; host: string; user: string; port: number; group: string }) {
  return (
    <div className="cd-dup">
      <div className="cd-dup-name">{p.name || p.host}</div>
      <div className="cd-dup-addr mono">{`${p.user}@${p.host}:${p.port}`}</div>
      {p.group ? <div className="cd-dup-group">{p.group}</div> : null}
    </div>
  );
}

function repeatedAsk(model: ConnectionModel, r: RepeatedAddress): Ask {
  return {
    kind: 'confirm',
    title: '这个地址已经有会话了',
    sub: `${r.checked.host}:${r.checked.port} 在列表里已存在，确定要再存一条吗？`,
    body: duplicateBody(r.existing),
    okLabel: '覆盖已有',
    onOk: () => void model.overwrite(r),
    alt: { label: '仍然新建', onClick: () => void model.keepBoth(r) },
    // a reflex Enter keeps the saved connection; overwriting it is one Tab further
    first: 'alt',
  };
}

export function ConnectionDialog() {
  const preset = useShell((s) => s.dialogPreset);
  const profiles = useShell((s) => s.profiles);
  const closeDialog = useShell((s) => s.closeDialog);
  // Esc closes the form (the question about a repeated address with it); closed by any road,
  // it gives the keyboard back to where it was when it opened
  const layerRef = useLayer(closeDialog, { first: () => document.getElementById(firstFocus(preset)) });
  // A new preset while open starts afresh in the same render, with a model of its own.
  const [shown, setShown] = useState(() => new ConnectionModel(preset));
  let model = shown;
  if (model.preset !== preset) {
    model = new ConnectionModel(preset);
    setShown(model);
  }
  const { form, error, busy, repeated } = useSyncExternalStore(model.subscribe, model.getState);

  // The first field takes the focus as the form appears, before any key can reach it. The
  // check a moment later only gives it back when something outside took it on its way out
  // (a closing menu): it never moves the focus away from a field the user already went to.
  const formRef = useRef<HTMLFormElement | null>(null);
  const [setForm] = useState(() => (el: HTMLFormElement | null) => {
    formRef.current = el;
    layerRef(el);
  });
  useLayoutEffect(() => {
    const focusFirst = () => document.getElementById(firstFocus(preset))?.focus();
    focusFirst();
    const timer = setTimeout(() => {
      if (!formRef.current?.contains(document.activeElement)) focusFirst();
    }, 30);
    return () => clearTimeout(timer);
  }, [preset]);

  // The dialog is modal: nothing behind it may take the keyboard focus while it is open (a
  // terminal pane that becomes active late, on a busy machine, focuses itself). What the
  // user types next would land there: a port meant for this form going to a shell, so the
  // form keeps the old port and the save merges into another saved connection. Focus that
  // leaves for the page behind goes back, in the same moment, to the field that had it.
  const maskRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let last: HTMLElement | null = null;
    const onFocusIn = (e: FocusEvent) => {
      const mask = maskRef.current;
      const target = e.target;
      if (!mask || !(target instanceof HTMLElement)) return;
      if (mask.contains(target)) {
        last = target;
        return;
      }
      // a dialog drawn over this one (the close question asked meanwhile) keeps the focus it
      // takes: its Esc and Enter must answer it, not this form
      const over = mask.compareDocumentPosition(target) & Node.DOCUMENT_POSITION_FOLLOWING;
      if (over && target.closest('[role="dialog"][aria-modal="true"]')) return;
      const back = last && mask.contains(last) ? last : document.getElementById(firstFocus(preset));
      back?.focus();
    };
    document.addEventListener('focusin', onFocusIn, true);
    return () => document.removeEventListener('focusin', onFocusIn, true);
  }, [preset]);

  const groups = useMemo(() => groupSuggestions(profiles), [profiles]);
  const ask = useMemo(() => (repeated ? repeatedAsk(model, repeated) : null), [model, repeated]);
  const set = <K extends keyof ConnForm>(key: K, value: ConnForm[K]) => model.set(key, value);
  const stored = model.storedSecretServes();

  const browse = async () => {
    try {
      const path = await withKeyboardKept(() => dialogs.open({ multiple: false, directory: false, title: '选择 SSH 私钥' }));
      if (typeof path === 'string' && path) set('keyPath', path);
    } catch {
      // a failed dialog changes nothing
    }
  };

  const edit = isEdit(preset);
  return (
    <div
      ref={maskRef}
      className="modal-mask"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) closeDialog();
      }}
    >
      <form
        ref={setForm}
        className="modal cd-modal"
        role="dialog"
        aria-modal="true"
        noValidate
        onMouseDown={(e) => e.stopPropagation()}
        onSubmit={(e) => {
          e.preventDefault();
          void model.submit();
        }}
      >
        <div className="modal-head">
          <div className="modal-mark">
            <Icon name="plug" size={14} />
          </div>
          <div className="modal-titles">
            <div className="modal-title">{edit ? '编辑会话' : '新建连接'}</div>
            <div className="modal-sub">密码经 AES-256-GCM 加密后保存在本机，仅当前账户可解密</div>
          </div>
          <button type="button" className="icon-btn modal-close" title="关闭（Esc）" onClick={closeDialog}>
            <Icon name="x" size={13} />
          </button>
        </div>
        <div className="modal-body cd-body">
          <div className="field-row">
            <Field label="主机地址">
              <FormText
                model={model}
                values={form}
                field="host"
                id="f-host"
                placeholder="192.168.1.10 或 example.com"
                spellCheck={false}
              />
            </Field>
            <Field label="端口">
              <FormText model={model} values={form} field="port" id="f-port" inputMode="numeric" />
            </Field>
          </div>
          <div className="field-row">
            <Field label="用户名">
              <FormText model={model} values={form} field="user" id="f-user" spellCheck={false} />
            </Field>
            <Field label="分组">
              <FormText model={model} values={form} field="group" id="f-group" list="group-list" placeholder="生产环境 / 测试" />
            </Field>
            <datalist id="group-list">
              {groups.map((g) => (
                <option key={g} value={g} />
              ))}
            </datalist>
          </div>
          <div className="field">
            <span className="field-label">认证方式</span>
            <Segmented
              value={form.auth}
              onChange={(v) => set('auth', v)}
              options={[
                { value: 'password', label: '密码', icon: 'lock' },
                { value: 'key', label: '公钥', icon: 'key' },
              ]}
            />
          </div>
          {form.auth === 'password' ? (
            <Field label="密码" hint={stored ? <StoredHint auth="password" /> : null}>
              <FormText model={model} values={form} field="password" id="f-pass" type="password" placeholder="••••••••" />
            </Field>
          ) : (
            <>
              <label className="field">
                <span className="field-label">私钥文件</span>
                <span className="cd-key-row">
                  <FormText
                    model={model}
                    values={form}
                    field="keyPath"
                    id="f-key"
                    placeholder="~/.ssh/id_ed25519"
                    spellCheck={false}
                  />
                  <button type="button" className="btn btn-sm btn-ghost" onClick={() => void browse()}>
                    浏览…
                  </button>
                </span>
              </label>
              <Field label="私钥口令（如无可留空）" hint={stored ? <StoredHint auth="key" /> : null}>
                <FormText model={model} values={form} field="passphrase" id="f-phrase" type="password" placeholder="••••••••" />
              </Field>
            </>
          )}
          <Field label="会话名称">
            <FormText model={model} values={form} field="name" id="f-name" placeholder={form.host || '例如：生产环境 Web'} />
          </Field>
          <div className="cd-checks">
            <label className="cd-check">
              <input type="checkbox" checked={form.save} onChange={(e) => set('save', e.target.checked)} />
              保存到会话列表
            </label>
            <label className={'cd-check' + (form.save ? '' : ' is-off')}>
              <input
                type="checkbox"
                checked={form.remember}
                disabled={!form.save}
                onChange={(e) => set('remember', e.target.checked)}
              />
              {form.auth === 'key' ? '记住口令（下次免输）' : '记住密码（下次免输）'}
            </label>
          </div>
          {error ? (
            <div className="modal-error cd-error">
              <Icon name="warning" size={12} />
              <span>{error}</span>
            </div>
          ) : null}
        </div>
        <div className="modal-foot">
          <div className="hint">
            <Icon name="shieldCheck" size={12} />
            首次连接会记录主机指纹，之后自动校验
          </div>
          <button type="button" className="btn btn-sm btn-ghost" onClick={closeDialog}>
            取消
          </button>
          <button type="submit" className="btn btn-sm btn-primary" disabled={busy}>
            {busy ? '连接中…' : '连接'}
          </button>
        </div>
      </form>
      {ask ? <AskDialog ask={ask} onClose={() => model.dismiss()} onEsc={closeDialog} /> : null}
    </div>
  );
}
