// The connection dialog's form as data: how it starts from a preset, how it is checked,
// which saved address it would repeat, and what it stores and sends. The dialog component
// only renders this and runs the steps in order.
import type { AuthKind, ConnectRequest, Profile, ProfileView } from '../client/types';
import type { DialogPreset } from '../state/shell';

export interface ConnForm {
  id: string;
  name: string;
  group: string;
  host: string;
  port: string;
  user: string;
  auth: AuthKind;
  password: string;
  keyPath: string;
  passphrase: string;
  save: boolean;
  remember: boolean;
}

type Loose = Partial<Record<keyof ProfileView, unknown>>;

const pick = <T,>(v: unknown, fallback: T): T => (v === undefined || v === null ? fallback : (v as T));

/** The form as a preset opens it; only a missing or null key takes the default. */
export function formFromPreset(preset: DialogPreset | null): ConnForm {
  const p = (preset ?? {}) as Loose;
  return {
    id: pick(p.id, ''),
    name: pick(p.name, ''),
    group: pick(p.group, ''),
    host: pick(p.host, ''),
    port: p.port === undefined || p.port === null ? '22' : String(p.port),
    user: pick(p.user, 'root'),
    auth: p.auth === 'key' ? 'key' : 'password',
    password: '',
    keyPath: pick(p.keyPath, ''),
    passphrase: '',
    save: true,
    remember: pick(p.hasSecret, true),
  };
}

/** The preset is a saved profile being edited. */
export const isEdit = (preset: DialogPreset | null) => !!preset && typeof (preset as Loose).id === 'string' && !!(preset as Loose).id;

/**
 * Whether the preset's stored secret serves the form's authentication: a password profile's
 * secret is its password, a key profile's its passphrase; after switching kinds it serves
 * neither.
 */
export function storedSecretFits(preset: DialogPreset | null, auth: AuthKind): boolean {
  const p = (preset ?? {}) as Loose;
  return p.hasSecret === true && (p.auth === 'key' ? 'key' : 'password') === auth;
}

/** Where the focus goes after opening: the password when the host is known, else the host. */
export function firstFocus(preset: DialogPreset | null): 'f-pass' | 'f-host' {
  const p = (preset ?? {}) as Loose;
  return typeof p.host === 'string' && p.host !== '' && p.auth !== 'key' ? 'f-pass' : 'f-host';
}

/** Only the decimal digits of what was typed into the port field. */
export const portDigits = (text: string) => text.replace(/[^0-9]/g, '');

export interface Checked {
  host: string;
  user: string;
  port: number;
}

/** The first rule the form breaks (its text), or the checked host, user and port. */
export function validate(form: ConnForm, preset: DialogPreset | null): { error: string } | Checked {
  const host = form.host.trim();
  const user = form.user.trim();
  const port = form.port === '' ? 0 : Number(form.port);
  if (!host) return { error: '请填写主机地址' };
  if (!user) return { error: '请填写登录用户名' };
  if (!Number.isInteger(port) || port < 1 || port > 65535) return { error: '端口需在 1–65535 之间' };
  if (form.auth === 'key' && !form.keyPath.trim()) return { error: '请选择私钥文件' };
  if (form.auth === 'password' && form.password === '' && !storedSecretFits(preset, 'password')) {
    return { error: '请填写登录密码' };
  }
  return { host, user, port };
}

/** The first saved profile, other than the form's own, at the same host (any case) and port. */
export function findDuplicate(profiles: ProfileView[], formId: string, host: string, port: number): ProfileView | null {
  const h = host.toLowerCase();
  return (
    profiles.find((p) => p.id !== formId && String(p.host ?? '').trim().toLowerCase() === h && p.port === port) ?? null
  );
}

/**
 * The authentication whose secret is stored for the profile a save targets (null: none):
 * the listed profile's, or, when the list does not hold it yet, the edited preset's.
 */
export function storedSecretKind(profiles: ProfileView[], preset: DialogPreset | null, targetId: string): AuthKind | null {
  const target = profiles.find((p) => p.id === targetId);
  if (target) return target.hasSecret ? target.auth : null;
  const p = (preset ?? {}) as Loose;
  if (targetId && p.id === targetId && p.hasSecret === true) return p.auth === 'key' ? 'key' : 'password';
  return null;
}

/** The group suggestions: the distinct non-empty groups of the saved profiles, in list order. */
export function groupSuggestions(profiles: ProfileView[]): string[] {
  const seen = new Set<string>();
  for (const p of profiles) if (typeof p.group === 'string' && p.group) seen.add(p.group);
  return [...seen];
}

/** The secret typed for the form's authentication: the password, or the key's passphrase. */
export const typedSecret = (form: ConnForm) => (form.auth === 'key' ? form.passphrase : form.password);

/**
 * What `profile_save` gets as the secret: the typed one when it is to be remembered; null
 * (keep) when nothing was typed, it is to be remembered and the target's stored secret is of
 * the same kind; otherwise the empty text, which removes the stored one.
 */
export function secretToSend(form: ConnForm, targetAuth: AuthKind | null): string | null {
  const typed = typedSecret(form);
  if (typed !== '') return form.remember ? typed : '';
  return form.remember && targetAuth === form.auth ? null : '';
}

/** The profile record `profile_save` gets. */
export function profileToSave(form: ConnForm, id: string, c: Checked): Profile {
  return {
    id,
    name: form.name.trim(),
    group: form.group.trim(),
    host: c.host,
    port: c.port,
    user: c.user,
    auth: form.auth,
    keyPath: form.auth === 'key' ? form.keyPath.trim() : null,
  };
}

/** The connect request, given the secret found for it (typed or stored). */
export function connectRequest(form: ConnForm, c: Checked, id: string, secret: string | null): ConnectRequest | null {
  const title = form.name.trim() || c.host;
  const base = { title, host: c.host, port: c.port, user: c.user, ...(id ? { profileId: id } : {}) };
  if (form.auth === 'key') {
    return { ...base, auth: { kind: 'key', keyPath: form.keyPath.trim(), passphrase: secret ? secret : null } };
  }
  return secret ? { ...base, auth: { kind: 'password', password: secret } } : null;
}

/** Whether a listed profile is the one just saved with these values (the store trims them). */
export function sameSaved(p: ProfileView, sent: Profile): boolean {
  return (
    p.host === sent.host.trim() &&
    p.user === sent.user.trim() &&
    p.port === (sent.port === 0 ? 22 : sent.port) &&
    p.auth === sent.auth &&
    p.group === sent.group &&
    (p.keyPath ?? null) === (sent.keyPath ?? null)
  );
}

/**
 * After a failed `profile_save`, the profile it may still have written (a secret that could
 * not be protected fails the call after the profile itself was stored): the target id when
 * it now holds the sent values, or for a new profile one that was not listed before.
 */
export function savedDespiteFailure(before: ProfileView[], after: ProfileView[], sent: Profile): ProfileView | null {
  if (sent.id) return after.find((p) => p.id === sent.id && sameSaved(p, sent)) ?? null;
  const old = new Set(before.map((p) => p.id));
  return after.find((p) => !old.has(p.id) && sameSaved(p, sent)) ?? null;
}
