import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DirListing } from '../state/files';
import { keepKeyboardOffButtons } from '../widgets/focusReturn';
import { terminalStandIn, type TerminalStandIn } from '../widgets/terminalStandIn';
import { FilePane } from './FilePane';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// the list measures its box; the page under test has no layout
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

let host: HTMLDivElement;
let root: Root;
let stand: TerminalStandIn;
let terminal: HTMLTextAreaElement;
let removeButtonKeep: () => void;
const listing: DirListing = { path: '/home/u', entries: [], loading: false, error: '', loaded: true };

beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  stand = terminalStandIn();
  terminal = stand.input;
  removeButtonKeep = keepKeyboardOffButtons();
});
afterEach(() => {
  removeButtonKeep();
  act(() => root.unmount());
  host.remove();
  stand.remove();
  window.dispatchEvent(new Event('blur'));
});

function pane() {
  const done: string[] = [];
  let arrive = () => undefined as void;
  const onNav = vi.fn((path: string) => {
    done.push(`nav ${path}`);
    return new Promise<void>((resolve) => {
      arrive = () => {
        done.push(`listed ${path}`);
        resolve();
      };
    });
  });
  const onUp = vi.fn(() => void done.push('up'));
  const onRefresh = vi.fn(() => void done.push('refresh'));
  act(() =>
    root.render(
      <FilePane
        side="remote"
        state={listing}
        selected={null}
        onSelect={vi.fn()}
        onNav={onNav}
        onUp={onUp}
        onRefresh={onRefresh}
        onOpen={vi.fn()}
        onMenu={vi.fn()}
      />,
    ),
  );
  return { done, arrive: () => act(async () => arrive()) };
}

// the path typed into the field, the keyboard having come from the terminal
function typePath(text: string): HTMLInputElement {
  terminal.focus();
  act(() => host.querySelector<HTMLButtonElement>('.fx-path')!.click());
  const input = host.querySelector<HTMLInputElement>('.fx-path-input')!;
  expect(document.activeElement).toBe(input);
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  return input;
}

const mouseClick = (el: Element) =>
  act(() => {
    if (el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }))) {
      (el as HTMLElement).focus();
    }
    (el as HTMLElement).click();
  });

describe('the path field', () => {
  it.each([['上一级', 'up'], ['刷新', 'refresh']])(
    'a typed path is handed over before %s acts, and the button acts on it once it is listed',
    async (title, act_) => {
      const { done, arrive } = pane();
      typePath('/var/log');
      mouseClick(host.querySelector(`button[title="${title}"]`)!);
      expect(done).toEqual(['nav /var/log']);
      await arrive();
      expect(done).toEqual(['nav /var/log', 'listed /var/log', act_]);
      // the field is gone, and the keyboard is back where it was before it
      expect(host.querySelector('.fx-path-input')).toBeNull();
      expect(document.activeElement).toBe(terminal);
    },
  );

  it.each([['Enter', ['nav /var/log']], ['Escape', []]])(
    '%s ends the edit and gives the keyboard back where it was before the field',
    (key, navs) => {
      const { done } = pane();
      const input = typePath('/var/log');
      const e = new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true });
      act(() => void input.dispatchEvent(e));
      expect(e.defaultPrevented).toBe(true);
      expect(done).toEqual(navs);
      expect(host.querySelector('.fx-path-input')).toBeNull();
      expect(document.activeElement).toBe(terminal);
      // the key's release and repeats reach nothing there
      const up = new KeyboardEvent('keydown', { key, code: key, repeat: true, bubbles: true, cancelable: true });
      const heard = vi.fn();
      terminal.addEventListener('keydown', heard);
      act(() => void terminal.dispatchEvent(up));
      expect(heard).not.toHaveBeenCalled();
    },
  );
});
