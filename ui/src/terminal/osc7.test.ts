import { describe, expect, it } from 'vitest';
import { parseOsc7 } from './osc7';

describe('parseOsc7', () => {
  it.each([
    ['file://web01/home/a%20b', '/home/a b'],
    ['  file://web01/srv/app  ', '/srv/app'],
    ['file:///tmp', '/tmp'],
    ['file://host/', '/'],
    ['file://h/%E4%B8%AD%E6%96%87', '/中文'],
    ['file://h/bad%zzname', '/bad%zzname'], // undecodable: kept as it is
    ['file://h/a%2', '/a%2'],
  ])('%j gives %j', (text, cwd) => {
    expect(parseOsc7(text)).toBe(cwd);
  });

  it.each([['file://web01'], ['file://'], ['http://web01/home'], ['/home/a'], [''], ['file:/home'], ['FILE://h/x']])(
    '%j changes nothing',
    (text) => {
      expect(parseOsc7(text)).toBeNull();
    },
  );
});
