import { describe, expect, it } from 'vitest';
import { errorLine, offersTrust } from './feedback';
import { countText, EMPTY_FIND } from './SearchBar';

describe('failure line', () => {
  it('is red with a cross, every line from the left edge, colour reset at the end', () => {
    expect(errorLine('a\nb\r\nc\rd')).toBe('\r\n\x1b[38;5;210m✕ a\r\nb\r\nc\r\nd\x1b[0m\r\n');
  });

  it('offers to trust a new key only for a failed open whose text says the key changed', () => {
    expect(offersTrust('error', '连接失败: 主机密钥已变更 (SHA256:x)')).toBe(true);
    expect(offersTrust('closed', '主机密钥已变更')).toBe(false);
    expect(offersTrust('error', 'SSH 错误: 用户名或密码错误')).toBe(false);
    expect(offersTrust('error', undefined)).toBe(false);
  });
});

describe('find count', () => {
  it.each([
    [{ query: '' }, ''],
    [{ query: 'a' }, '…'],
    [{ query: 'a', result: { index: 0, count: 0 } }, '无结果'],
    [{ query: 'a', result: { index: 1, count: 5 } }, '2/5'],
  ])('%j shows %j', (f, text) => {
    expect(countText({ ...EMPTY_FIND, ...f }).text).toBe(text);
  });
});
