// What submitting the connection dialog does once the form passed its checks: save the
// profile when asked (dropping a merged one), find the secret to connect with, and hand the
// request to the tab slice. The dialog shows the outcome of each step.
import { backend } from '../client/backend';
import { failureText } from '../client/bridge';
import type { AuthKind, ProfileView } from '../client/types';
import { useShell } from '../state/shell';
import {
  connectRequest, profileToSave, savedDespiteFailure, secretToSend, typedSecret, type Checked, type ConnForm,
} from './connectionForm';

export interface FlowHooks {
  /** The form's id changed: the profile now exists under this id. */
  onSaved(id: string): void;
  /** A step failed; the dialog shows the text and stays open. */
  onError(text: string): void;
}

/** The stored secret, or null when there is none or it cannot be read. */
async function storedSecret(id: string): Promise<string | null> {
  try {
    const v = await backend.credentialGet(id);
    return typeof v === 'string' && v !== '' ? v : null;
  } catch {
    return null;
  }
}

/**
 * Saves (when `form.save`) under `targetId`, drops `dropId` after the save, then connects.
 * `secretKind` is the authentication the target's stored secret belongs to (null: none).
 * Resolves once the tab was asked for, or the failure was reported.
 */
export async function saveAndConnect(
  form: ConnForm,
  c: Checked,
  targetId: string,
  dropId: string | null,
  secretKind: AuthKind | null,
  hooks: FlowHooks,
): Promise<void> {
  const shell = useShell.getState;
  let id = targetId;
  let keepsStored = secretKind === form.auth;
  if (form.save) {
    const sent = profileToSave(form, targetId, c);
    const secret = secretToSend(form, secretKind);
    const before: ProfileView[] = shell().profiles;
    try {
      const view = (await backend.profileSave(sent, secret)) as ProfileView;
      id = typeof view?.id === 'string' && view.id ? view.id : targetId;
    } catch (err) {
      const text = failureText(err);
      // The profile may be stored even though its secret could not be: keep going from it, so
      // the merge still completes and a second submit saves over it instead of adding one.
      await shell().refreshProfiles();
      const saved = savedDespiteFailure(before, shell().profiles, sent);
      if (saved) {
        hooks.onSaved(saved.id);
        if (dropId && dropId !== saved.id) {
          await backend.profileDelete(dropId).catch(() => undefined);
          await shell().refreshProfiles();
        }
      }
      hooks.onError(text);
      return;
    }
    hooks.onSaved(id);
    if (dropId && dropId !== id) await backend.profileDelete(dropId).catch(() => undefined);
    await shell().refreshProfiles();
    keepsStored = secret === null;
  }
  let secret: string | null = typedSecret(form) || null;
  if (secret === null && id && keepsStored) secret = await storedSecret(id);
  const req = connectRequest(form, c, id, secret);
  if (!req) {
    hooks.onError('需要密码才能连接，请填写');
    return;
  }
  // The tab slice closes the dialog at once; the tab, not the dialog, shows how it went.
  void shell().connect(req);
}
