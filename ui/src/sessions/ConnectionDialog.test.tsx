import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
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
  act(() => root.unmount());
  host.remove();
  behind.remove();
});

const field = (id: string) => host.querySelector<HTMLInputElement>(`#${id}`)!;

describe('ConnectionDialog while open', () => {
  it('keeps the keyboard focus in the field that had it when something behind takes it', () => {
    for (const id of ['f-port', 'f-name', 'f-pass']) {
      act(() => field(id).focus());
      act(() => behind.focus());
      expect(document.activeElement).toBe(field(id));
    }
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
    const ok = [...host.querySelectorAll<HTMLButtonElement>('.modal.is-ask button')].find((b) => b.textContent === '覆盖已有')!;
    expect(host.querySelector('.cd-dup-name')?.textContent).toBe('other');
    expect(document.activeElement).toBe(ok);
    act(() => behind.focus());
    expect(document.activeElement).toBe(ok);

    act(() => root.render(<></>));
    act(() => behind.focus());
    expect(document.activeElement).toBe(behind);
  });
});
