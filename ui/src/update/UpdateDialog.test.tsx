// Who has the keyboard while the update dialog shows, with the real dialog, store and keyboard
// rule: the start-up check's dialog comes by itself and leaves the keyboard to the terminal.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost } from '../state/fakeHost';
import { useUpdate } from '../state/update';
import { handClock, type HandClock } from '../widgets/handClock';
import { TYPING_PAUSE_MS } from '../widgets/layers';
import { terminalStandIn, type TerminalStandIn } from '../widgets/terminalStandIn';
import { UpdateDialog } from './UpdateDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let clock: HandClock;
let stand: TerminalStandIn;
let typed: string[];

const NEWER = { current: '0.7.3', latest: '0.8.0', available: true, notes: '', pubDate: '', url: 'https://127.0.0.1:9/setup.exe', size: 0, sha256: '', source: 'https://127.0.0.1:9/latest.json' };

// The root's place for the dialog: shown while the store says it is open.
function Shown() {
  return useUpdate((s) => s.open) ? <UpdateDialog /> : null;
}

beforeEach(() => {
  clock = handClock();
  installFakeHost({ update_check: async () => NEWER });
  useUpdate.setState({ open: false, phase: 'idle', info: null, error: null });
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(<Shown />));
  stand = terminalStandIn();
  typed = [];
  stand.input.addEventListener('keydown', (e) => void typed.push(e.key));
  stand.input.focus();
});
afterEach(() => {
  act(() => root.unmount());
  window.dispatchEvent(new Event('blur'));
  host.remove();
  stand.remove();
  delete window.__pelkoInvoke;
  clock.restore();
});

// Types at what has the keyboard, a key every 90 ms unless told; true for each key not held back.
function type(keys: string[], gap = 90): boolean[] {
  return keys.map((key) => {
    clock.pause(gap);
    const at = document.activeElement ?? document.body;
    const e = new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true });
    act(() => void at.dispatchEvent(e));
    act(() => void at.dispatchEvent(new KeyboardEvent('keyup', { key, code: key, bubbles: true, cancelable: true })));
    return !e.defaultPrevented;
  });
}

const dialog = () => host.querySelector<HTMLElement>('.modal.is-update');

describe('the update dialog and the keyboard', () => {
  it('opened by the start-up check, it leaves the keys to the terminal until clicked, Esc after a pause closes it; asked for, it takes them', async () => {
    type(['e', 'c', 'h', 'o']);
    await act(() => useUpdate.getState().checkSilently());
    expect(dialog()?.dataset.phase).toBe('available');
    // typed on at once, Enter and Esc among them, and later
    expect(type(['x', 'Enter', 'Escape', 'y'])).toEqual([true, true, true, true]);
    expect(type(['z'], TYPING_PAUSE_MS * 3)).toEqual([true]);
    expect(document.activeElement).toBe(stand.input);
    expect(typed).toEqual(['e', 'c', 'h', 'o', 'x', 'Enter', 'Escape', 'y', 'z']);
    expect(dialog()).not.toBeNull();
    expect(type(['Escape'], TYPING_PAUSE_MS)).toEqual([false]);
    expect(dialog()).toBeNull();
    expect(typed).toHaveLength(9);

    // clicked, it holds the keyboard: keys typed at the terminal go to it
    await act(() => useUpdate.getState().checkSilently());
    act(() => void dialog()!.querySelector('.modal-body')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail: 1 })));
    expect(document.activeElement).toBe(dialog());
    stand.input.focus();
    type(['a', 'Enter']);
    expect(typed).toHaveLength(9);
    expect(document.activeElement).toBe(dialog());

    // a check the user asked for opens it holding the keyboard
    act(() => useUpdate.getState().close());
    expect(document.activeElement).toBe(stand.input);
    await act(() => useUpdate.getState().checkNow());
    expect(dialog()?.dataset.phase).toBe('available');
    expect(document.activeElement).toBe(dialog());
    type(['a', 'Enter']);
    expect(typed).toHaveLength(9);
  });
});
