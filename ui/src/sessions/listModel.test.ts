import { describe, expect, it } from 'vitest';
import type { ProfileView } from '../client/types';
import { fullAddress, matches, recentCards, sections, shortAddress } from './listModel';

const p = (id: string, fields: Partial<ProfileView> = {}): ProfileView => ({
  id, name: id, group: '', groupName: '未分组', host: `${id}.example`, port: 22, user: 'root',
  auth: 'password', keyPath: null, hasSecret: false, ...fields,
});

describe('sections', () => {
  const list = [
    p('a', { name: '张三', group: '测试', groupName: '测试' }),
    p('b', { name: '阿里', group: '生产', groupName: '生产' }),
    p('c', { name: 'web', group: '', groupName: '' }),
    p('d', { name: '北京', group: '测试', groupName: '测试' }),
    p('e', { name: '张三', group: '测试', groupName: '测试', host: 'second' }),
  ];

  it('groups by display group and sorts groups and names with the Chinese collation, stably', () => {
    const got = sections(list, '').map((s) => [s.name, s.profiles.map((x) => x.id)]);
    // pinyin order: ce(测) < sheng(生) < wei(未); bei(北) < zhang(张); equal names keep list order
    expect(got).toEqual([
      ['测试', ['d', 'a', 'e']],
      ['生产', ['b']],
      ['未分组', ['c']],
    ]);
  });

  it('searches name, host, user and stored group trimmed and in any case, never the display group', () => {
    expect(sections(list, '  WEB ').flatMap((s) => s.profiles.map((x) => x.id))).toEqual(['c']);
    expect(sections(list, 'SECOND').flatMap((s) => s.profiles.map((x) => x.id))).toEqual(['e']);
    expect(sections(list, '生产').map((s) => s.name)).toEqual(['生产']);
    expect(sections(list, '未分组')).toEqual([]);
    expect(matches(p('x', { user: 'Deploy' }), 'deploy')).toBe(true);
    expect(matches({ ...p('y'), name: undefined as unknown as string }, 'zzz')).toBe(false);
  });
});

describe('addresses', () => {
  it('drops port 22 only from the short form', () => {
    expect(shortAddress(p('a'))).toBe('root@a.example');
    expect(fullAddress(p('a'))).toBe('root@a.example:22');
    expect(shortAddress(p('a', { port: 2222 }))).toBe('root@a.example:2222');
  });
});

describe('recentCards', () => {
  const list = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => p(id));
  const ids = (r: ProfileView[]) => r.map((x) => x.id);
  it('takes recent ids first, skipping unknown ids and repeats, then fills from the list', () => {
    expect(ids(recentCards([], list))).toEqual(['a', 'b', 'c', 'd']);
    expect(ids(recentCards(['e', 'gone', 'e', 'b'], list))).toEqual(['e', 'b', 'a', 'c']);
    expect(ids(recentCards(['f', 'e', 'd', 'c', 'b'], list))).toEqual(['f', 'e', 'd', 'c']);
    expect(recentCards(['a'], [])).toEqual([]);
  });
});
