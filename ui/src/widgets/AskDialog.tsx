// The page's own prompt and confirm dialogs (it never uses the browser's).
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Icon } from './Icon';
import { useLayer } from './layers';

export interface PromptAsk {
  kind: 'prompt';
  title: string;
  sub?: ReactNode;
  label?: string;
  placeholder?: string;
  initial?: string;
  secret?: boolean;
  okLabel?: string;
  /** A check box under the field, off at first; its state goes to `onOk`. */
  check?: string;
  onOk(value: string, checked?: boolean): void;
}

export interface ConfirmAsk {
  kind: 'confirm';
  title: string;
  sub?: ReactNode;
  body: ReactNode;
  okLabel?: string;
  danger?: boolean;
  alt?: { label: string; onClick(): void };
  /** The button that has the keyboard at first, when it is not the usual one (cancel in a
   *  danger question, else the confirm button): the choice that loses nothing. */
  first?: 'cancel' | 'alt';
  onOk(): void;
}

export type Ask = PromptAsk | ConfirmAsk;

export interface AskDialogProps {
  ask: Ask;
  onClose(): void;
  /** What Esc does while this dialog is on top; by default it cancels, like 取消. */
  onEsc?(): void;
  /** In view (default true): a question of a tab in the background holds no keyboard. */
  shown?: boolean;
}

export function AskDialog({ ask, onClose, onEsc, shown = true }: AskDialogProps) {
  const initialOf = (a: Ask) => (a.kind === 'prompt' ? a.initial ?? '' : '');
  const [value, setValue] = useState(() => initialOf(ask));
  const [checked, setChecked] = useState(false);
  // A new ask replaces the text in the same render, so the text selected below is the new one.
  const [shownAsk, setShownAsk] = useState(ask);
  if (shownAsk !== ask) {
    setShownAsk(ask);
    setValue(initialOf(ask));
    setChecked(false);
  }
  const inputRef = useRef<HTMLInputElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const okRef = useRef<HTMLButtonElement>(null);
  const altRef = useRef<HTMLButtonElement>(null);
  const danger = ask.kind === 'confirm' && !!ask.danger;
  // the choice that has the keyboard at first, drawn as the default
  const altFirst = ask.kind === 'confirm' && ask.first === 'alt' && !!ask.alt;
  const firstChoice = () => {
    if (ask.kind === 'prompt') return inputRef.current;
    if (altFirst) return altRef.current;
    return ask.danger || ask.first === 'cancel' ? cancelRef.current : okRef.current;
  };
  // a question: it may come up while the user types, and takes only keys typed after it was seen
  const layerRef = useLayer(onEsc ?? onClose, { shown, first: firstChoice, question: ask });

  // a new ask in the same dialog starts at its own first choice
  useLayoutEffect(() => {
    if (!shown) return;
    firstChoice()?.focus();
    if (ask.kind === 'prompt') inputRef.current?.select();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ask]);

  // A secret is handed over exactly as typed (blanks may belong to a password); other texts
  // trimmed. Either way a text that is blank does not confirm.
  const trimmed = value.trim();
  const accepted = ask.kind === 'prompt' && ask.secret ? value : trimmed;
  const submit = () => {
    if (ask.kind === 'prompt') {
      if (!trimmed) return;
      onClose();
      if (ask.check) ask.onOk(accepted, checked);
      else ask.onOk(accepted);
    } else {
      onClose();
      ask.onOk();
    }
  };

  const mark = ask.kind === 'prompt' ? 'edit' : danger ? 'warning' : 'info';
  return (
    <div
      className="modal-mask"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={layerRef}
        className="modal is-ask"
        role="dialog"
        aria-modal={shown}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="modal-head">
          <div className={'modal-mark' + (danger ? ' is-danger' : '')}>
            <Icon name={mark} size={14} />
          </div>
          <div className="modal-titles">
            <div className="modal-title">{ask.title}</div>
            {ask.sub ? <div className="modal-sub">{ask.sub}</div> : null}
          </div>
        </div>
        <div className="modal-body">
          {ask.kind === 'prompt' ? (
            <label className="field">
              {ask.label ? <span className="field-label">{ask.label}</span> : null}
              <input
                ref={inputRef}
                type={ask.secret ? 'password' : 'text'}
                autoComplete={ask.secret ? 'new-password' : 'off'}
                spellCheck={false}
                placeholder={ask.placeholder}
                value={value}
                onChange={(e) => setValue(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    submit();
                  }
                }}
              />
            </label>
          ) : (
            ask.body
          )}
          {ask.kind === 'prompt' && ask.check ? (
            <label className="ask-check">
              <input type="checkbox" checked={checked} onChange={(e) => setChecked(e.target.checked)} />
              {ask.check}
            </label>
          ) : null}
        </div>
        <div className="modal-foot">
          <div className="hint" />
          <button ref={cancelRef} type="button" className="btn btn-sm btn-ghost" onClick={onClose}>
            取消
          </button>
          {ask.kind === 'confirm' && ask.alt ? (
            <button
              ref={altRef}
              type="button"
              className={'btn btn-sm ' + (altFirst ? 'btn-primary' : 'btn-ghost')}
              onClick={() => {
                const alt = ask.alt!;
                onClose();
                alt.onClick();
              }}
            >
              {ask.alt.label}
            </button>
          ) : null}
          <button
            ref={okRef}
            type="button"
            className={'btn btn-sm ' + (danger ? 'btn-danger' : altFirst ? 'btn-ghost' : 'btn-primary')}
            disabled={ask.kind === 'prompt' && !trimmed}
            onClick={submit}
          >
            {ask.okLabel || '确定'}
          </button>
        </div>
      </div>
    </div>
  );
}
