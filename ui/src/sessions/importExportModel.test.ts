import { describe, expect, it } from 'vitest';
import type { ImportItem, ImportResult, ProfileView } from '../client/types';
import { dateStamp, idsWithoutSecret, importable, notStoredLine, saveOptions } from './importExportModel';

const item = (skip: string | null | undefined): ImportItem =>
  ({ name: 'n', group: '', host: 'h', port: 22, user: 'u', auth: 'password', keyPath: null, note: '', skip, hasPassword: false }) as ImportItem;

describe('import and export rules', () => {
  it('counts items without a skip reason', () => {
    expect(importable(null)).toBe(0);
    expect(importable({ kind: 'xshell', total: 4, items: [item(null), item(''), item('不支持的协议'), item(undefined)] })).toBe(3);
  });
  it('names the export file after the local date', () => {
    const d = new Date(2026, 0, 5, 23, 59);
    expect(dateStamp(d)).toBe('20260105');
    expect(saveOptions('json', d)).toEqual({
      title: '导出会话', defaultPath: 'pelko-sessions-20260105.json', filters: [{ name: 'Marnet会话包', extensions: ['json'] }],
    });
    expect(saveOptions('openssh', d).defaultPath).toBe('ssh_config');
  });
  it('offers the shared password only to imported profiles that still have none', () => {
    const p = (id: string, hasSecret: boolean, auth = 'password') => ({ id, hasSecret, auth }) as ProfileView;
    const list = [p('a', true), p('b', false), p('c', false), p('d', false), p('k', false, 'key')];
    expect(idsWithoutSecret(['a', 'b', 'gone', 'k', 'c'], list)).toEqual(['b', 'c']);
  });
  it('tells how many imported passwords were not stored and why', () => {
    const done: ImportResult = { added: 2, updated: 0, skipped: 0, ids: ['a', 'b'] };
    expect(notStoredLine(done)).toBeNull();
    // What the back end answered with the vault key missing.
    const why = '加密密码失败：保护已存密码的密钥文件 /home/u/.config/Pelko/vault.key 不存在';
    expect(notStoredLine({ ...done, secretsNotStored: 2, secretsNotStoredReason: why })).toBe(`2 个导入的密码没有保存：${why}`);
  });
});
