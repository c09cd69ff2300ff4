import { beforeEach, expect, it, vi } from 'vitest';

const answers: Array<{ resolve(v: unknown): void; reject(e: unknown): void }> = [];
const sessionSysinfo = vi.fn(() => new Promise((resolve, reject) => answers.push({ resolve, reject })));
vi.mock('../client/backend', () => ({ backend: { sessionSysinfo } }));

const { useInspect } = await import('./inspect');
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

it('toggle and setOpen', () => {
  useInspect.getState().toggle();
  expect(useInspect.getState().open).toBe(true);
  useInspect.getState().setOpen(false);
  expect(useInspect.getState().open).toBe(false);
});
