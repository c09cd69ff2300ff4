// The connection dialog's working state apart from what it draws: the form, the error line,
// the busy flag and the pending question about an address that is saved already, with the
// steps of a submit. One model serves one preset: the dialog makes a new one when its
// preset changes, so a save still under way for the old form cannot write into the new
// one. Only the connection dialog uses it.
import type { ProfileView } from '../client/types';
import { useShell, type DialogPreset } from '../state/shell';
import { saveAndConnect } from './connectionFlow';
import {
  findDuplicate, formFromPreset, portDigits, storedSecretKind, storedSecretFits, validate, type Checked, type ConnForm,
} from './connectionForm';

/** A submit that waits for the user: the address is saved already as `existing`. */
export interface RepeatedAddress {
  form: ConnForm;
  checked: Checked;
  existing: ProfileView;
}

export interface DialogState {
  form: ConnForm;
  /** The text of the error line, or null. */
  error: string | null;
  /** A save or connect is under way: submitting does nothing. */
  busy: boolean;
  repeated: RepeatedAddress | null;
}

export interface ModelDeps {
  /** The saved profiles as the list last showed them. */
  profiles(): ProfileView[];
  saveAndConnect: typeof saveAndConnect;
}

const shellDeps: ModelDeps = { profiles: () => useShell.getState().profiles, saveAndConnect };

export class ConnectionModel {
  private state: DialogState;
  private readonly listeners = new Set<() => void>();

  constructor(
    readonly preset: DialogPreset | null,
    private readonly deps: ModelDeps = shellDeps,
  ) {
    this.state = { form: formFromPreset(preset), error: null, busy: false, repeated: null };
  }

  readonly getState = (): DialogState => this.state;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The preset's stored secret serves the form's authentication (the field may stay empty). */
  storedSecretServes(): boolean {
    return storedSecretFits(this.preset, this.state.form.auth);
  }

  /** Changes one field; the port keeps only its digits. */
  set<K extends keyof ConnForm>(key: K, value: ConnForm[K]): void {
    const form = { ...this.state.form, [key]: value };
    if (key === 'port') form.port = portDigits(form.port);
    this.patch({ form });
  }

  /**
   * Checks the form and saves and connects, or asks first when the address is saved
   * already (`repeated`). Settles once the save and connect has ended.
   */
  submit(): Promise<void> {
    if (this.state.busy) return Promise.resolve();
    const form = this.state.form;
    const checked = validate(form, this.preset);
    if ('error' in checked) {
      this.patch({ error: checked.error });
      return Promise.resolve();
    }
    const existing = form.save ? findDuplicate(this.deps.profiles(), form.id, checked.host, checked.port) : null;
    if (!existing) return this.run(form, checked, form.id, null);
    this.patch({ repeated: { form, checked, existing } });
    return Promise.resolve();
  }

  /** "覆盖已有": saves into the existing profile; an edited other profile merges into it and goes. */
  overwrite(r: RepeatedAddress): Promise<void> {
    this.dismiss();
    const drop = r.form.id && r.form.id !== r.existing.id ? r.form.id : null;
    return this.run(r.form, r.checked, r.existing.id, drop);
  }

  /** "仍然新建": saves under the form's own id (a new profile, or the edited one itself). */
  keepBoth(r: RepeatedAddress): Promise<void> {
    this.dismiss();
    return this.run(r.form, r.checked, r.form.id, null);
  }

  /** The question about the repeated address went away without an answer. */
  dismiss(): void {
    if (this.state.repeated) this.patch({ repeated: null });
  }

  private run(form: ConnForm, checked: Checked, targetId: string, dropId: string | null): Promise<void> {
    const secretKind = storedSecretKind(this.deps.profiles(), this.preset, targetId);
    this.patch({ error: null, busy: true });
    return this.deps.saveAndConnect(form, checked, targetId, dropId, secretKind, {
      onSaved: (id) => this.patch({ form: { ...this.state.form, id } }),
      onError: (text) => this.patch({ error: text, busy: false }),
    });
  }

  private patch(fields: Partial<DialogState>): void {
    this.state = { ...this.state, ...fields };
    for (const l of [...this.listeners]) l();
  }
}
