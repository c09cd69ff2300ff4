import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AskDialog, type Ask } from './AskDialog';
import { ContextMenu, placeMenu, type MenuItem } from './ContextMenu';
import { Icon } from './Icon';
import { Switch } from './Switch';
import { useToast } from '../state/toast';
import { Toast } from '../frame/Toast';
import { useShell } from '../state/shell';
import { termHandles } from '../terminal/handles';
import { handClock, type HandClock } from './handClock';
import { pressTab } from './tabKey';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});
const render = (el: React.ReactElement) => act(() => root.render(el));
const flush = () => act(async () => {
  await Promise.resolve();
});

describe('Icon', () => {
  it('draws a known icon and an empty square for an unknown name', () => {
    render(<><Icon name="plus" /><Icon name="no-such" size={20} className="x" /></>);
    const [known, unknown] = host.querySelectorAll('svg');
    expect(known.getAttribute('width')).toBe('14');
    expect(known.childElementCount).toBeGreaterThan(0);
    expect(unknown.getAttribute('width')).toBe('20');
    expect(unknown.getAttribute('height')).toBe('20');
    expect(unknown.childElementCount).toBe(0);
    expect(unknown.getAttribute('class')).toBe('icon x');
    expect(unknown.getAttribute('aria-hidden')).toBe('true');
  });
});

describe('Switch', () => {
  it('asks for the opposite of what it shows', () => {
    const change = vi.fn();
    render(<Switch on={false} onChange={change} />);
    const btn = host.querySelector('button')!;
    expect(btn.getAttribute('role')).toBe('switch');
    expect(btn.getAttribute('aria-checked')).toBe('false');
    act(() => btn.click());
    expect(change).toHaveBeenCalledWith(true);
    expect(btn.className).toBe('switch');
  });
});

describe('ContextMenu', () => {
  const cases: Array<[number, number, number, number, { left: number; top: number }]> = [
    [100, 100, 180, 120, { left: 100, top: 100 }],
    [1300, 100, 180, 120, { left: 1132, top: 100 }],
    [100, 800, 180, 120, { left: 100, top: 712 }],
  ];
  it.each(cases)('placed from (%s, %s) in a 1320 × 840 window', (x, y, w, h, pos) => {
    expect(placeMenu(x, y, w, h, 1320, 840)).toEqual(pos);
  });

  function openMenu(items: MenuItem[], onClose = vi.fn()) {
    render(<ContextMenu x={10} y={10} items={items} onClose={onClose} />);
    return onClose;
  }

  it('closes first, then runs an enabled item; a disabled item does nothing', () => {
    const order: string[] = [];
    const onClose = vi.fn(() => order.push('close'));
    openMenu(
      [
        { key: 'a', label: '<b>复制</b>', hint: 'Ctrl+C', onSelect: () => order.push('a') },
        { key: 'b', label: '删除', danger: true, disabled: true, onSelect: () => order.push('b') },
      ],
      onClose,
    );
    const items = document.querySelectorAll<HTMLButtonElement>('.ctx-item');
    expect(items[0].querySelector('.ctx-label')!.textContent).toBe('<b>复制</b>');
    expect(items[1].className).toContain('is-danger');
    act(() => items[1].click());
    expect(order).toEqual([]);
    act(() => items[0].click());
    expect(order).toEqual(['close', 'a']);
  });

  const closers: Array<[string, () => void]> = [
    ['Esc', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['window blur', () => window.dispatchEvent(new Event('blur'))],
    ['mouse-down outside', () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
  ];
  it.each(closers)('%s closes it without running an item', (_n, fire) => {
    const run = vi.fn();
    const onClose = openMenu([{ key: 'a', label: 'x', onSelect: run }]);
    act(fire);
    expect(onClose).toHaveBeenCalled();
    expect(run).not.toHaveBeenCalled();
  });

  it('takes the keyboard as it opens: Enter closes it, and what had the keyboard under it gets nothing', () => {
    // the session the menu was opened on had the keyboard (a right click focuses it)
    const session = document.createElement('button');
    const connect = vi.fn();
    session.addEventListener('keydown', connect);
    document.body.appendChild(session);
    try {
      session.focus();
      const run = vi.fn();
      const onClose = openMenu([{ key: 'a', label: '连接', onSelect: run }]);
      const menu = document.querySelector('.ctx-menu')!;
      expect(document.activeElement).toBe(menu);
      for (const from of [menu, session]) {
        const e = new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true });
        act(() => void from.dispatchEvent(e));
        expect(e.defaultPrevented).toBe(true);
        act(() => void window.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', code: 'Enter' })));
      }
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(run).not.toHaveBeenCalled();
      expect(connect).not.toHaveBeenCalled();
    } finally {
      session.remove();
    }
  });

  it('closes on Esc even from a field that keeps the key to itself, and the Esc goes no further', () => {
    const field = document.createElement('textarea');
    field.addEventListener('keydown', (e) => e.stopPropagation());
    document.body.appendChild(field);
    const later = vi.fn();
    window.addEventListener('keydown', later);
    try {
      const onClose = openMenu([{ key: 'a', label: 'x', onSelect: vi.fn() }]);
      act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
      expect(onClose).toHaveBeenCalled();
      expect(later).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', later);
      field.remove();
    }
  });

  it('ignores its own mouse-downs and keeps the browser menu off itself', () => {
    const onClose = openMenu([{ key: 'a', label: 'x', onSelect: vi.fn() }]);
    const menu = document.querySelector('.ctx-menu')!;
    act(() => void menu.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).not.toHaveBeenCalled();
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    act(() => void menu.dispatchEvent(e));
    expect(e.defaultPrevented).toBe(true);
  });
});

describe('AskDialog', () => {
  // a question takes only keys typed after it was seen: each key below comes after a pause
  let clock: HandClock;
  beforeEach(() => {
    clock = handClock();
  });
  afterEach(() => clock.restore());
  const show = (ask: Ask, onClose = vi.fn()) => {
    render(<AskDialog ask={ask} onClose={onClose} />);
    return onClose;
  };
  const input = () => host.querySelector('input')!;
  const buttons = () => [...host.querySelectorAll<HTMLButtonElement>('.modal-foot button')];
  const type = (value: string) =>
    act(() => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input(), value);
      input().dispatchEvent(new Event('input', { bubbles: true }));
    });
  const key = (k: string) => {
    clock.pause();
    act(() => void input().dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })));
  };

  it('a prompt opens with its text selected and submits the trimmed text after closing', async () => {
    const order: string[] = [];
    show({ kind: 'prompt', title: '重命名', initial: 'old name', onOk: (v) => order.push(`ok:${v}`) }, vi.fn(() => order.push('close')));
    await flush();
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 8]);
    type('  new  ');
    key('Enter');
    expect(order).toEqual(['close', 'ok:new']);
  });

  it('a blank prompt cannot be confirmed by Enter or the button; Esc closes it', async () => {
    const ok = vi.fn();
    const onClose = show({ kind: 'prompt', title: 't', secret: true, onOk: ok });
    await flush();
    expect(input().type).toBe('password');
    expect(input().autocomplete).toBe('new-password');
    type('   ');
    key('Enter');
    const confirm = buttons().at(-1)!;
    expect(confirm.disabled).toBe(true);
    act(() => confirm.click());
    expect(ok).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    key('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a new ask given to an open prompt replaces the text and selects it', async () => {
    show({ kind: 'prompt', title: 'a', initial: 'first', onOk: vi.fn() });
    await flush();
    type('edited by hand');
    const ok = vi.fn();
    show({ kind: 'prompt', title: 'b', initial: 'second', onOk: ok });
    await flush();
    expect(input().value).toBe('second');
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 6]);
    key('Enter');
    expect(ok).toHaveBeenCalledWith('second');
  });

  it('a prompt with a check box hands over whether it was ticked, unticked at first and after a new ask', async () => {
    const ok = vi.fn();
    const ask: Ask = { kind: 'prompt', title: 'p', secret: true, check: '记住', onOk: ok };
    show(ask);
    await flush();
    const box = () => host.querySelector<HTMLInputElement>('.ask-check input')!;
    expect(box().checked).toBe(false);
    type('pw');
    key('Enter');
    expect(ok).toHaveBeenLastCalledWith('pw', false);
    show({ ...ask });
    await flush();
    act(() => box().click());
    expect(box().checked).toBe(true);
    type('pw2');
    key('Enter');
    expect(ok).toHaveBeenLastCalledWith('pw2', true);
    show({ ...ask });
    await flush();
    expect(box().checked).toBe(false);
  });

  it('Esc cancels a confirm wherever the keyboard is, and keeps the key from everything under it', () => {
    const ok = vi.fn();
    const under = vi.fn();
    window.addEventListener('keydown', under);
    try {
      for (const from of [() => document.activeElement!, () => document.body]) {
        const onClose = show({ kind: 'confirm', title: 't', body: 'b', danger: true, onOk: ok }, vi.fn());
        clock.pause();
        const esc = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
        act(() => void from().dispatchEvent(esc));
        expect(esc.defaultPrevented).toBe(true);
        expect(onClose).toHaveBeenCalledTimes(1);
        render(<></>);
      }
      expect(ok).not.toHaveBeenCalled();
      expect(under).not.toHaveBeenCalled();
    } finally {
      window.removeEventListener('keydown', under);
    }
  });

  it('Esc does what the owner asks instead of cancelling when told', () => {
    const onClose = vi.fn();
    const onEsc = vi.fn();
    render(<AskDialog ask={{ kind: 'confirm', title: 't', body: 'b', onOk: vi.fn() }} onClose={onClose} onEsc={onEsc} />);
    clock.pause();
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })));
    expect(onEsc).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('a danger confirm focuses cancel; a plain confirm focuses its confirm button', () => {
    show({ kind: 'confirm', title: '删除', body: 'x', danger: true, onOk: vi.fn() });
    expect(document.activeElement!.textContent).toBe('取消');
    expect(buttons().at(-1)!.className).toContain('btn-danger');
    expect(host.querySelector('.modal-mark')!.className).toContain('is-danger');
    show({ kind: 'confirm', title: '继续', body: 'y', okLabel: '好', onOk: vi.fn() });
    expect(document.activeElement!.textContent).toBe('好');
  });

  it('a question whose confirm would lose something has the safe choice focused, so Enter takes it', () => {
    const ok = vi.fn();
    const keep = vi.fn();
    const enter = () => {
      clock.pause();
      const e = new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true });
      act(() => void document.activeElement!.dispatchEvent(e));
      act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent('keyup', { key: 'Enter', code: 'Enter', bubbles: true })));
    };
    let onClose = show({ kind: 'confirm', title: '重复', body: 'x', okLabel: '覆盖', alt: { label: '保留', onClick: keep }, first: 'alt', onOk: ok });
    expect(document.activeElement!.textContent).toBe('保留');
    // the focused choice is drawn as the default, the confirm as a plain button
    expect(buttons().map((b) => b.className.split(' ').at(-1))).toEqual(['btn-ghost', 'btn-primary', 'btn-ghost']);
    enter();
    expect(keep).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
    onClose = show({ kind: 'confirm', title: '重复', body: 'y', okLabel: '覆盖', first: 'cancel', onOk: ok });
    expect(document.activeElement!.textContent).toBe('取消');
    enter();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(ok).not.toHaveBeenCalled();
  });

  // Every question of the page, shaped as its owner asks it, with the text typed into a prompt
  // before the user reaches for the keys (so its confirm button takes a press), and the
  // controls Tab goes through from the first choice on.
  const questions = (answered: (what: string) => void) => {
    const onOk = (value?: string) => answered(value === undefined ? 'ok' : `ok:${value}`);
    const body = 'body';
    const table: Array<{ name: string; ask: Ask; typed?: string; stops: string[] }> = [
      { name: '关闭会话', ask: { kind: 'confirm', title: '关闭会话', body, okLabel: '关闭', onOk }, stops: ['关闭', '取消'] },
      { name: '退出程序', ask: { kind: 'confirm', title: '退出程序', body, okLabel: '退出', onOk }, stops: ['退出', '取消'] },
      {
        name: '删除文件',
        ask: { kind: 'confirm', title: '删除文件', body, okLabel: '删除', danger: true, onOk },
        stops: ['取消', '删除'],
      },
      {
        name: '删除会话',
        ask: { kind: 'confirm', title: '删除会话', body, okLabel: '删除', danger: true, onOk },
        stops: ['取消', '删除'],
      },
      {
        name: '这个地址已经有会话了',
        ask: {
          kind: 'confirm',
          title: '这个地址已经有会话了',
          body,
          okLabel: '覆盖已有',
          alt: { label: '仍然新建', onClick: () => answered('alt') },
          first: 'alt',
          onOk,
        },
        stops: ['仍然新建', '覆盖已有', '取消'],
      },
      {
        name: '重命名文件',
        ask: { kind: 'prompt', title: '重命名文件', initial: 'a.txt', okLabel: '重命名', onOk },
        stops: ['field', '取消', '重命名'],
      },
      // nothing typed: the confirm button takes no press, and Tab passes it over
      { name: '新建文件夹 (blank)', ask: { kind: 'prompt', title: '新建文件夹', okLabel: '创建', onOk }, stops: ['field', '取消'] },
      {
        name: '新建文件夹',
        ask: { kind: 'prompt', title: '新建文件夹', okLabel: '创建', onOk },
        typed: 'd',
        stops: ['field', '取消', '创建'],
      },
      {
        name: '保存密码',
        ask: { kind: 'prompt', title: '保存密码', secret: true, okLabel: '保存', onOk },
        typed: 'pw',
        stops: ['field', '取消', '保存'],
      },
      {
        name: '输入私钥口令',
        ask: { kind: 'prompt', title: '输入私钥口令', secret: true, okLabel: '连接', check: '记住口令（下次免输）', onOk },
        typed: 'phrase',
        stops: ['field', 'check', '取消', '连接'],
      },
    ];
    return table;
  };
  // what has the keyboard: a control of the question by its name, else where it is
  const keyboardAt = () => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'nowhere';
    if (!host.querySelector('.modal')!.contains(a)) return 'behind: ' + (a.textContent || a.tagName);
    if (a instanceof HTMLInputElement) return a.type === 'checkbox' ? 'check' : 'field';
    return a.textContent ?? a.tagName;
  };
  const tab = (back = false) => {
    clock.pause();
    pressTab(back);
  };
  // the page around the question: a control before it and one after it in the document
  const page = () => {
    const before = document.createElement('button');
    before.textContent = 'page-before';
    const after = document.createElement('textarea');
    document.body.insertBefore(before, host);
    document.body.appendChild(after);
    return () => {
      before.remove();
      after.remove();
    };
  };
  const open = (q: { ask: Ask; typed?: string }, onClose: () => void) => {
    render(<></>);
    show(q.ask, vi.fn(onClose));
    if (q.typed !== undefined) type(q.typed);
  };

  it('Tab and Shift+Tab go round every question\'s controls in order and never leave it', () => {
    const leave = page();
    try {
      for (const q of questions(() => undefined)) {
        open(q, () => undefined);
        const n = q.stops.length;
        const seen = [keyboardAt()];
        for (let i = 0; i < 2 * n; i++) {
          tab();
          seen.push(keyboardAt());
        }
        expect.soft(seen, q.name).toEqual([...q.stops, ...q.stops, q.stops[0]]);
        seen.length = 0;
        for (let i = 0; i < 2 * n; i++) {
          tab(true);
          seen.push(keyboardAt());
        }
        const back = [...q.stops].reverse();
        expect.soft(seen, q.name).toEqual([...back, ...back]);
      }
    } finally {
      leave();
    }
  });

  it('Enter presses the button Tab reached, in every question; nothing keeps a space from it', () => {
    const leave = page();
    try {
      let answers: string[] = [];
      for (const q of questions((what) => answers.push(what))) {
        q.stops.forEach((stop, at) => {
          if (stop === 'field' || stop === 'check') return;
          answers = [];
          open(q, () => answers.push('closed'));
          for (let i = 0; i < at; i++) tab();
          expect(keyboardAt(), q.name).toBe(stop);
          // the browser presses a focused button on a space's release: both reach it
          const button = document.activeElement!;
          clock.pause();
          for (const type of ['keydown', 'keyup'] as const) {
            const space = new KeyboardEvent(type, { key: ' ', code: 'Space', bubbles: true, cancelable: true });
            act(() => void button.dispatchEvent(space));
            expect(space.defaultPrevented, `${q.name}: ${type} of a space on ${stop}`).toBe(false);
          }
          clock.pause();
          act(() => void button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true })));
          // the dialog closes first, then what the button stands for runs
          const ok = q.ask.kind === 'prompt' ? `ok:${q.typed ?? q.ask.initial}` : 'ok';
          const want = stop === '取消' ? [] : [q.ask.kind === 'confirm' && stop === q.ask.alt?.label ? 'alt' : ok];
          expect(answers, `${q.name}: Enter on ${stop}`).toEqual(['closed', ...want]);
        });
      }
    } finally {
      leave();
    }
  });

  it('a Tab typed on as a question comes up moves nothing; a Tab after a pause moves the keyboard', () => {
    for (const q of questions(() => undefined)) {
      render(<></>);
      // typing goes on at the page as the question comes up, and on into it with a Tab each way
      for (const k of ['a', 'b']) {
        clock.pause(120);
        for (const type of ['keydown', 'keyup'] as const) {
          act(() => void document.body.dispatchEvent(new KeyboardEvent(type, { key: k, code: `Key${k.toUpperCase()}`, bubbles: true })));
        }
      }
      show(q.ask);
      for (const back of [false, true]) {
        clock.pause(120);
        expect(pressTab(back).defaultPrevented, q.name).toBe(true);
        expect(keyboardAt(), q.name).toBe(q.stops[0]);
      }
      tab();
      expect(keyboardAt(), q.name).toBe(q.stops[1]);
    }
  });

  it('runs the alternative after closing; a mouse-down on the mask cancels', () => {
    const order: string[] = [];
    const onClose = vi.fn(() => order.push('close'));
    show({ kind: 'confirm', title: 't', body: 'b', alt: { label: '另存', onClick: () => order.push('alt') }, onOk: () => order.push('ok') }, onClose);
    expect(buttons().map((b) => b.textContent)).toEqual(['取消', '另存', '确定']);
    act(() => buttons()[1].click());
    expect(order).toEqual(['close', 'alt']);
    act(() => void host.querySelector('.modal')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => void host.querySelector('.modal-mask')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(order).not.toContain('ok');
  });

  it('shows a hostile title and body as text', () => {
    show({ kind: 'confirm', title: '<img src=x onerror=alert(1)>', sub: '<i>s</i>', body: '<b>b</b>', onOk: vi.fn() });
    expect(host.querySelector('.modal-title')!.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(host.querySelectorAll('img, i, b')).toHaveLength(0);
  });
});

describe('keyboard return', () => {
  const confirm: Ask = { kind: 'confirm', title: 't', body: 'b', danger: true, onOk: () => undefined };
  const made: HTMLElement[] = [];
  const outside = (tag: 'input' | 'button') => {
    const el = document.createElement(tag);
    document.body.appendChild(el);
    made.push(el);
    el.focus();
    return el;
  };
  const terminalFocus = vi.fn();
  beforeEach(() => {
    terminalFocus.mockClear();
    termHandles.set('t1', { focus: terminalFocus });
    useShell.setState({ activeId: 't1' });
  });
  afterEach(() => {
    termHandles.delete('t1');
    useShell.setState({ activeId: null });
    made.splice(0).forEach((el) => el.remove());
  });

  it('a dialog gives the keyboard back to the field that had it', async () => {
    const field = outside('input');
    render(<AskDialog ask={confirm} onClose={() => undefined} />);
    expect(document.activeElement?.textContent).toBe('取消');
    render(<></>);
    await flush();
    expect(document.activeElement).toBe(field);
    expect(terminalFocus).not.toHaveBeenCalled();
  });

  it('from the button that opened it, or from nowhere, the keyboard goes to the active terminal', async () => {
    for (const opener of [() => outside('button'), () => (document.activeElement as HTMLElement | null)?.blur()]) {
      terminalFocus.mockClear();
      opener();
      render(<AskDialog ask={confirm} onClose={() => undefined} />);
      render(<></>);
      await flush();
      expect(terminalFocus).toHaveBeenCalledTimes(1);
    }
  });

  it('a keyboard that found a place of its own meanwhile stays there', async () => {
    outside('input');
    render(<ContextMenu x={10} y={10} items={[]} onClose={() => undefined} />);
    const other = outside('input');
    render(<></>);
    await flush();
    expect(document.activeElement).toBe(other);
    expect(terminalFocus).not.toHaveBeenCalled();
  });
});

describe('toast', () => {
  it('shows the control and reordering characters of a text from elsewhere as their codes', () => {
    render(<Toast />);
    act(() => useToast.getState().show('删除失败：\u202etxt.exe\r\n'));
    expect(host.querySelector('.toast-text')!.textContent).toBe('删除失败：⟨U+202E⟩txt.exe⟨U+000D⟩⟨U+000A⟩');
    act(() => useToast.getState().clear());
  });

  it('hides 6 s after the last show and clears at once', () => {
    vi.useFakeTimers();
    try {
      const t = useToast.getState();
      t.show('a');
      expect(useToast.getState()).toMatchObject({ msg: 'a', tone: 'warn' });
      vi.advanceTimersByTime(5000);
      t.show('b', 'ok');
      vi.advanceTimersByTime(5999);
      expect(useToast.getState()).toMatchObject({ msg: 'b', tone: 'ok' });
      vi.advanceTimersByTime(1);
      expect(useToast.getState().msg).toBeNull();
      t.show('c');
      t.clear();
      expect(useToast.getState().msg).toBeNull();
      t.show('d');
      vi.advanceTimersByTime(5999);
      expect(useToast.getState().msg).toBe('d');
    } finally {
      vi.useRealTimers();
    }
  });
});
