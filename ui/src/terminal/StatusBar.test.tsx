import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionListener } from '../client/sessionBus';
import { useShell, type Tab } from '../state/shell';
import { StatusBar, TICK_MS } from './StatusBar';

const listeners = new Map<string, SessionListener>();
vi.mock('../client/sessionBus', () => ({
  sessionBus: {
    subscribeSession: (id: string, l: SessionListener) => {
      listeners.set(id, l);
      return () => listeners.delete(id);
    },
  },
}));

// Every icon drawn on the bar (the system chip's, the host-key badge's) is counted: an icon
// drawn again on a tick means the whole bar was rendered again for its clock.
const iconRenders = vi.hoisted(() => ({ n: 0 }));
vi.mock('../widgets/Icon', () => ({
  Icon: ({ name }: { name: string }) => {
    iconRenders.n++;
    return <i data-icon={name} />;
  },
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const T0 = Date.UTC(2026, 0, 1, 12, 0, 0);
const tab = (id: string, status: Tab['status']): Tab => ({
  id, title: id, host: 'h', port: 22, user: 'u', status, cols: 80, rows: 24,
  connectedAt: status === 'connected' ? T0 : undefined,
});

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  useShell.setState({ tabs: [], activeId: null });
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(<StatusBar />));
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  listeners.clear();
  vi.useRealTimers();
});
const text = (sel: string) => host.querySelector(sel)?.textContent ?? null;
const tick = (n = 1) => act(() => vi.advanceTimersByTime(n * TICK_MS));

describe('StatusBar clock', () => {
  it('runs no timer while no tab is open, and stops again when the last tab goes', () => {
    expect(text('.st-state')).toBe('就绪');
    expect(vi.getTimerCount()).toBe(0);
    act(() => useShell.setState({ tabs: [tab('a', 'connected')], activeId: 'a' }));
    expect(vi.getTimerCount()).toBe(1);
    act(() => useShell.setState({ tabs: [], activeId: null }));
    expect(vi.getTimerCount()).toBe(0);
  });

  it('moves the connected time and the receive rate on each tick of an active tab', () => {
    act(() => useShell.setState({ tabs: [tab('a', 'connected')], activeId: 'a' }));
    expect(text('.st-time')).toBe('0s');
    tick(42);
    expect(text('.st-time')).toBe('42s');
    act(() => listeners.get('a')!.onData!(new Uint8Array(3000), 1));
    expect(text('.st-rate')).toBeNull();
    tick();
    expect(text('.st-rate')).toBe('↓ 2.9 KB/s');
    tick();
    expect(text('.st-rate')).toBeNull();
  });

  it('renders only its own time and rate on a tick, not the rest of the bar', () => {
    const withKey = { ...tab('a', 'connected'), hostKey: 'SHA256:abc', hostKeyNew: false };
    act(() => useShell.setState({ tabs: [withKey], activeId: 'a' }));
    const drawn = iconRenders.n;
    expect(drawn).toBeGreaterThan(0);
    tick(5);
    expect(text('.st-time')).toBe('5s');
    act(() => listeners.get('a')!.onData!(new Uint8Array(10), 1));
    tick();
    expect(text('.st-rate')).toBe('↓ 10 B/s');
    expect(iconRenders.n).toBe(drawn);
  });

  it('keeps one clock across a switch of tabs and counts only the new tab', () => {
    act(() => useShell.setState({ tabs: [tab('a', 'connected'), tab('b', 'connected')], activeId: 'a' }));
    act(() => listeners.get('a')!.onData!(new Uint8Array(500), 1));
    act(() => useShell.setState({ activeId: 'b' }));
    expect(vi.getTimerCount()).toBe(1);
    expect(listeners.has('a')).toBe(false);
    tick();
    expect(text('.st-rate')).toBeNull();
    act(() => listeners.get('b')!.onData!(new Uint8Array(100), 1));
    tick();
    expect(text('.st-rate')).toBe('↓ 100 B/s');
  });
});

describe('StatusBar host-key badge', () => {
  // A tab keeps the key fields of its last connection when a reconnect starts or fails
  // (the shell store only writes them when a session opens): the badge must not speak for it.
  const keyed = (status: Tab['status'], hostKeyNew = false): Tab => ({
    ...tab('a', status), hostKey: 'SHA256:old', hostKeyNew,
    error: status === 'error' ? '连接失败: 主机密钥已变更' : undefined,
  });
  it.each([
    ['connected', false, '主机指纹已校验'],
    ['connected', true, '新主机指纹已记录'],
    ['connecting', false, null],
    ['error', false, null],
    ['error', true, null],
    ['closed', false, null],
  ] as const)('a %s tab (first key: %s) shows %j', (status, isNew, shown) => {
    act(() => useShell.setState({ tabs: [keyed(status, isNew)], activeId: 'a' }));
    expect(text('.st-key')).toBe(shown);
  });
});
