import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProfileView } from '../client/types';
import { useShell } from '../state/shell';
import { ConnectionDialog } from './ConnectionDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const saved = (id: string, name: string, port: number): ProfileView =>
  ({ id, name, group: '', groupName: '未分组', host: 'web.example', port, user: 'root', auth: 'password', keyPath: null, hasSecret: true }) as ProfileView;

let host: HTMLDivElement;
let root: Root;
// Stands for what lies behind the dialog and focuses itself late: a terminal's input.
let behind: HTMLTextAreaElement;

beforeEach(() => {
  behind = document.createElement('textarea');
  document.body.appendChild(behind);
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  useShell.setState({ dialogOpen: true, dialogPreset: null, profiles: [saved('p_saved', 'saved', 2222), saved('p_other', 'other', 22)] });
  act(() => root.render(<ConnectionDialog />));
});
afterEach(() => {
  delete window.__pelkoInvoke;
  act(() => root.unmount());
  host.remove();
  behind.remove();
});

const field = (id: string) => host.querySelector<HTMLInputElement>(`#${id}`)!;
function type(id: string, value: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  set.call(field(id), value);
  field(id).dispatchEvent(new Event('input', { bubbles: true }));
}

describe('ConnectionDialog while open', () => {
  it('keeps the keyboard focus in the field that had it when something behind takes it', () => {
    for (const id of ['f-port', 'f-name', 'f-pass']) {
      act(() => field(id).focus());
      act(() => behind.focus());
      expect(document.activeElement).toBe(field(id));
    }
  });

  it('a key typed while the keyboard is nowhere (before a field has it) moves it into the form, to the host', () => {
    expect(document.activeElement).toBe(field('f-host'));
    act(() => field('f-host').blur());
    expect(document.activeElement).toBe(document.body);
    const one = new KeyboardEvent('keydown', { key: '1', code: 'Digit1', bubbles: true, cancelable: true });
    act(() => void document.body.dispatchEvent(one));
    // the key is not spent: its text goes to the field that has the keyboard now
    expect(one.defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(field('f-host'));
  });

  it('keeps it on the question about a repeated address, and lets it go once closed', () => {
    act(() => field('f-pass').focus());
    const form = host.querySelector('form')!;
    act(() => {
      // A typed password, then submit: web.example:22 repeats "other".
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(field('f-host'), 'web.example');
      field('f-host').dispatchEvent(new Event('input', { bubbles: true }));
      set.call(field('f-pass'), 'pw');
      field('f-pass').dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => form.requestSubmit());
    // the choice that keeps the saved connection has the keyboard; overwriting is one Tab on
    const buttons = [...host.querySelectorAll<HTMLButtonElement>('.modal.is-ask button')];
    const keep = buttons.find((b) => b.textContent === '仍然新建')!;
    expect(buttons[buttons.indexOf(keep) + 1].textContent).toBe('覆盖已有');
    expect(host.querySelector('.cd-dup-name')?.textContent).toBe('other');
    expect(document.activeElement).toBe(keep);
    act(() => behind.focus());
    expect(document.activeElement).toBe(keep);

    act(() => root.render(<></>));
    act(() => behind.focus());
    expect(document.activeElement).toBe(behind);
  });
});

describe('ConnectionDialog under another dialog', () => {
  // a modal dialog of the page's, placed before or after the connection dialog
  const dialog = (after: boolean) => {
    const el = document.createElement('div');
    el.setAttribute('role', 'dialog');
    el.setAttribute('aria-modal', 'true');
    el.appendChild(document.createElement('button'));
    if (after) document.body.appendChild(el);
    else document.body.insertBefore(el, host);
    return el;
  };

  it('leaves the focus in a dialog drawn over it (the close question), and takes it back after', () => {
    act(() => field('f-host').focus());
    const question = dialog(true);
    const button = question.querySelector('button')!;
    act(() => button.focus());
    expect(document.activeElement).toBe(button);
    question.remove();
    act(() => behind.focus());
    expect(document.activeElement).toBe(field('f-host'));
  });

  it('keeps the focus from a dialog under it', () => {
    act(() => field('f-host').focus());
    const lower = dialog(false);
    act(() => lower.querySelector('button')!.focus());
    expect(document.activeElement).toBe(field('f-host'));
    lower.remove();
  });
});

describe('ConnectionDialog given a new preset', () => {
  it('a save still under way for the old form does not reach the new one', async () => {
    const calls: string[] = [];
    const saves: Array<{ args: any; fail(text: string): void }> = [];
    window.__pelkoInvoke = (cmd, args: any) =>
      new Promise((resolve) => {
        calls.push(cmd);
        if (cmd === 'profile_save') saves.push({ args, fail: (err) => resolve({ err }) });
        else if (cmd === 'profiles_list') resolve({ ok: useShell.getState().profiles });
        else resolve({ ok: null });
      });
    const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
    // editing "saved", which keeps its password: submitted as it is
    act(() => useShell.getState().openDialog(useShell.getState().profiles[0]));
    act(() => host.querySelector('form')!.requestSubmit());
    await act(() => vi.waitFor(() => expect(saves).toHaveLength(1)));
    expect(saves[0].args.profile.id).toBe('p_saved');
    // Ctrl+T: a blank new connection in its place; then the old save fails after storing
    // the profile (its password could not be protected)
    act(() => useShell.getState().openDialog(null));
    saves[0].fail('加密失败');
    await act(() => vi.waitFor(() => expect(calls).toContain('profiles_list')));
    await settle();
    expect(host.querySelector('.cd-error')).toBeNull();
    act(() => {
      type('f-host', 'new.example');
      type('f-pass', 'pw');
    });
    act(() => host.querySelector('form')!.requestSubmit());
    await act(() => vi.waitFor(() => expect(saves).toHaveLength(2)));
    expect(saves[1].args.profile).toMatchObject({ id: '', host: 'new.example' });
  });
});
