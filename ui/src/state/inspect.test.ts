import { beforeEach, expect, it, vi } from 'vitest';

const answers: Array<{ resolve(v: unknown): void; reject(e: unknown): void }> = [];
const sessionSysinfo = vi.fn(() => new Promise((resolve, reject) => answers.push({ resolve, reject })));
vi.mock('../client/backend', () => ({ backend: { sessionSysinfo, sessionClose: async () => null } }));

const { useInspect } = await import('./inspect');
const { useShell } = await import('./shell');
const tick = () => new Promise((r) => setTimeout(r, 0));
const info = (hostname: string) => ({ hostname }) as never;

beforeEach(() => {
  answers.length = 0;
  sessionSysinfo.mockClear();
  useInspect.setState({ open: false, data: {}, loading: {}, error: {} });
});

it('asks once at a time, keeps a summary unless forced, and keeps it when a forced ask fails', async () => {
  const s = useInspect.getState();
  const first = s.fetch('a');
  void s.fetch('a', true);
  expect(sessionSysinfo).toHaveBeenCalledTimes(1);
  expect(useInspect.getState().loading.a).toBe(true);
  answers.shift()!.resolve(info('h1'));
  await first;
  expect(useInspect.getState()).toMatchObject({ data: { a: { hostname: 'h1' } }, loading: { a: false }, error: { a: '' } });

  await s.fetch('a');
  expect(sessionSysinfo).toHaveBeenCalledTimes(1);

  const forced = s.fetch('a', true);
  answers.shift()!.reject('采集失败：timeout');
  await forced;
  expect(useInspect.getState()).toMatchObject({ data: { a: { hostname: 'h1' } }, error: { a: '采集失败：timeout' } });
});

it('an answer that arrives after the tab closed is not kept', async () => {
  const s = useInspect.getState();
  const pending = s.fetch('b');
  await tick();
  s.forget('b');
  answers.shift()!.resolve(info('late'));
  await pending;
  expect(useInspect.getState().data.b).toBeUndefined();
  expect(useInspect.getState().loading.b).toBe(false);
});

it('closing the tab drops its summary, and an answer still on its way with it', async () => {
  const tab = (id: string) => ({ id, title: id, host: 'h', port: 22, user: 'u', status: 'connected' as const, cols: 80, rows: 24 });
  useShell.setState({ tabs: [tab('c'), tab('d')], activeId: 'c' });
  const s = useInspect.getState();
  const first = s.fetch('c');
  void s.fetch('d');
  answers.shift()!.resolve(info('c1'));
  answers.shift()!.resolve(info('d1'));
  await first;
  await tick();
  const again = s.fetch('c', true);
  useShell.getState().closeTab('c');
  expect(useInspect.getState().data.c).toBeUndefined();
  answers.shift()!.resolve(info('late'));
  await again;
  expect(useInspect.getState().data).toEqual({ d: { hostname: 'd1' } });
});

it('toggle and setOpen', () => {
  useInspect.getState().toggle();
  expect(useInspect.getState().open).toBe(true);
  useInspect.getState().setOpen(false);
  expect(useInspect.getState().open).toBe(false);
});
