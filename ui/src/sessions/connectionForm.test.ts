import { describe, expect, it } from 'vitest';
import type { ProfileView } from '../client/types';
import type { DialogPreset } from '../state/shell';
import {
  connectRequest, findDuplicate, firstFocus, formFromPreset, groupSuggestions, portDigits, savedDespiteFailure, secretToSend,
  storedSecretKind, validate, type ConnForm,
} from './connectionForm';

const view = (fields: Partial<ProfileView> = {}): ProfileView => ({
  id: 'p_1', name: 'web', group: '', groupName: '未分组', host: 'web.example', port: 22, user: 'deploy',
  auth: 'password', keyPath: null, hasSecret: false, ...fields,
});

describe('formFromPreset', () => {
  it('a blank dialog starts with the defaults', () => {
    expect(formFromPreset(null)).toEqual({
      id: '', name: '', group: '', host: '', port: '22', user: 'root', auth: 'password',
      password: '', keyPath: '', passphrase: '', save: true, remember: true,
    });
  });
  it('takes the preset, an empty text stays empty, and remember follows the stored secret', () => {
    const f = formFromPreset(view({ user: '', port: 2222, hasSecret: false, keyPath: null }));
    expect([f.user, f.port, f.remember, f.keyPath, f.id]).toEqual(['', '2222', false, '', 'p_1']);
    expect(formFromPreset({ host: 'h', user: 'u', port: 22, group: '' }).remember).toBe(true);
  });
  it('focuses the password only for a known host without a key', () => {
    expect(firstFocus({ host: 'h', user: 'u', port: 22, group: '' })).toBe('f-pass');
    expect(firstFocus({ host: '', user: 'u', port: 22, group: '' })).toBe('f-host');
    expect(firstFocus(view({ auth: 'key' }))).toBe('f-host');
    expect(firstFocus(null)).toBe('f-host');
  });
});

describe('validate', () => {
  const base = { ...formFromPreset(null), host: ' h ', password: 'pw' };
  const cases: Array<[string, Partial<ConnForm>, ProfileView | null, string | null]> = [
    ['host blank', { host: '  ' }, null, '请填写主机地址'],
    ['user blank', { user: ' ' }, null, '请填写登录用户名'],
    ['port empty', { port: '' }, null, '端口需在 1–65535 之间'],
    ['port 0', { port: '0' }, null, '端口需在 1–65535 之间'],
    ['port 65536', { port: '65536' }, null, '端口需在 1–65535 之间'],
    ['port 022', { port: '022' }, null, null],
    ['key without file', { auth: 'key', keyPath: '  ' }, null, '请选择私钥文件'],
    ['no password, none stored', { password: '' }, null, '请填写登录密码'],
    ['no password, one stored', { password: '' }, view({ hasSecret: true }), null],
    ['no password, a stored passphrase does not count', { password: '' }, view({ hasSecret: true, auth: 'key' }), '请填写登录密码'],
    ['password of blanks is a password', { password: '  ' }, null, null],
  ];
  it.each(cases)('%s', (_n, fields, preset, want) => {
    const got = validate({ ...base, ...fields }, preset);
    expect('error' in got ? got.error : null).toBe(want);
  });
  it('reads 022 as 22 and trims host and user', () => {
    expect(validate({ ...base, port: '022', user: ' root ' }, null)).toEqual({ host: 'h', user: 'root', port: 22 });
  });
  it('port field keeps only digits', () => {
    expect(portDigits('2a2-2０')).toBe('222');
  });
});

describe('secretToSend', () => {
  const f = (auth: 'password' | 'key', typed: string, remember: boolean): ConnForm => ({
    ...formFromPreset(null), auth, remember, password: auth === 'password' ? typed : '', passphrase: auth === 'key' ? typed : '',
  });
  const cases: Array<[string, ConnForm, 'password' | 'key' | null, string | null]> = [
    ['typed, remember', f('password', ' pw ', true), 'password', ' pw '],
    ['typed, forget', f('password', 'pw', false), 'password', ''],
    ['none typed, remember: keep', f('password', '', true), 'password', null],
    ['none typed, forget: remove', f('password', '', false), 'password', ''],
    ['switched from password to key: remove the password', f('key', '', true), 'password', ''],
    ['switched from key to password: remove the passphrase', f('password', '', true), 'key', ''],
    ['key with a typed passphrase, remember', f('key', 'phrase', true), 'key', 'phrase'],
    ['key, none typed, remember: keep', f('key', '', true), 'key', null],
    ['new profile, none typed', f('password', '', true), null, ''],
  ];
  it.each(cases)('%s', (_n, form, target, want) => {
    expect(secretToSend(form, target)).toBe(want);
  });
});

describe('connectRequest', () => {
  const c = { host: 'h', user: 'u', port: 22 };
  it('password needs a secret; key passes an empty passphrase as null; id only when known', () => {
    const form = formFromPreset(null);
    expect(connectRequest(form, c, '', null)).toBeNull();
    expect(connectRequest({ ...form, name: ' n ' }, c, 'p_1', ' x ')).toEqual({
      title: 'n', host: 'h', port: 22, user: 'u', profileId: 'p_1', auth: { kind: 'password', password: ' x ' },
    });
    expect(connectRequest({ ...form, auth: 'key', keyPath: ' ~/.ssh/id ' }, c, '', null)).toEqual({
      title: 'h', host: 'h', port: 22, user: 'u', auth: { kind: 'key', keyPath: '~/.ssh/id', passphrase: null },
    });
  });
});

describe('findDuplicate and savedDespiteFailure', () => {
  const list = [view({ id: 'a', host: ' WEB.example ' }), view({ id: 'b', host: 'web.example', port: 2222 })];
  it('matches host in any case on the same port, never the form itself', () => {
    expect(findDuplicate(list, '', 'web.EXAMPLE', 22)?.id).toBe('a');
    expect(findDuplicate(list, 'a', 'web.example', 22)).toBeNull();
    expect(findDuplicate(list, '', 'web.example', 2222)?.id).toBe('b');
    expect(findDuplicate(list, '', 'web.example', 23)).toBeNull();
  });
  it('finds the profile a failed save still wrote', () => {
    const sent = { id: '', name: 'n', group: '', host: 'h', port: 22, user: 'u', auth: 'password' as const, keyPath: null };
    const after = [...list, view({ id: 'c', name: 'n', host: 'h', user: 'u' })];
    expect(savedDespiteFailure(list, after, sent)?.id).toBe('c');
    expect(savedDespiteFailure(list, list, sent)).toBeNull();
    expect(savedDespiteFailure(list, after, { ...sent, id: 'c' })?.id).toBe('c');
  });
});

describe('storedSecretKind', () => {
  const listed = [view({ id: 'pw', hasSecret: true }), view({ id: 'key', auth: 'key', hasSecret: true }), view({ id: 'none' })];
  const cases: Array<[string, string, DialogPreset | null, 'password' | 'key' | null]> = [
    ['a listed password profile with a secret', 'pw', null, 'password'],
    ['a listed key profile with a secret', 'key', null, 'key'],
    ['a listed profile without one', 'none', view({ id: 'none', hasSecret: true }), null],
    ['the edited profile, not listed yet', 'p_9', view({ id: 'p_9', auth: 'key', hasSecret: true }), 'key'],
    ['the edited profile without a secret', 'p_9', view({ id: 'p_9' }), null],
    ['a new profile', '', { host: 'h', user: 'u', port: 22, group: '' }, null],
  ];
  it.each(cases)('%s', (_n, target, preset, want) => {
    expect(storedSecretKind(listed, preset, target)).toBe(want);
  });
});

describe('groupSuggestions', () => {
  it('lists each non-empty group once, in list order', () => {
    const list = [view({ group: 'b' }), view({ group: '' }), view({ group: 'a' }), view({ group: 'b' })];
    expect(groupSuggestions(list)).toEqual(['b', 'a']);
  });
});
