import { describe, expect, it } from 'vitest';
import { parseQuickConnect } from './quickConnect';

describe('parseQuickConnect', () => {
  const cases: Array<[string, { user: string; host: string; port: number } | null]> = [
    ['10.0.0.5', { user: 'root', host: '10.0.0.5', port: 22 }],
    ['  deploy@web.example:2222  ', { user: 'deploy', host: 'web.example', port: 2222 }],
    ['web.example:65535', { user: 'root', host: 'web.example', port: 65535 }],
    ['web.example:022', { user: 'root', host: 'web.example', port: 22 }],
    // a port out of range or not a number stays in the host, colon included
    ['web.example:0', { user: 'root', host: 'web.example:0', port: 22 }],
    ['web.example:65536', { user: 'root', host: 'web.example:65536', port: 22 }],
    ['web.example:ssh', { user: 'root', host: 'web.example:ssh', port: 22 }],
    ['web.example:', { user: 'root', host: 'web.example:', port: 22 }],
    [':22', { user: 'root', host: ':22', port: 22 }],
    // "@" at the start is part of the host; two "@" split at the first
    ['@host', { user: 'root', host: '@host', port: 22 }],
    ['a@b@c:2200', { user: 'a', host: 'b@c', port: 2200 }],
    ['admin@', { user: 'admin', host: '', port: 22 }],
    // IPv6 in brackets
    ['[::1]:2222', { user: 'root', host: '::1', port: 2222 }],
    ['user@[fe80::1]', { user: 'user', host: 'fe80::1', port: 22 }],
    ['ops@[2001:db8::10]:8022', { user: 'ops', host: '2001:db8::10', port: 8022 }],
    // bare IPv6: the last group is not a port
    ['::1', { user: 'root', host: '::1', port: 22 }],
    ['fe80::1', { user: 'root', host: 'fe80::1', port: 22 }],
    ['me@2001:db8::2222', { user: 'me', host: '2001:db8::2222', port: 22 }],
    // brackets that do not make an address stay as typed
    ['[::1', { user: 'root', host: '[::1', port: 22 }],
    ['[]:22', { user: 'root', host: '[]:22', port: 22 }],
    ['[::1]:0', { user: 'root', host: '[::1]:0', port: 22 }],
    ['[::1]x', { user: 'root', host: '[::1]x', port: 22 }],
    // nothing to connect to
    ['', null],
    ['   ', null],
  ];
  it.each(cases)('%j', (text, want) => {
    const got = parseQuickConnect(text);
    expect(got).toEqual(want === null ? null : { ...want, group: '' });
  });
});
