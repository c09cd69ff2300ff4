import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openLayers } from '../widgets/layers';
import { terminalStandIn, type TerminalStandIn } from '../widgets/terminalStandIn';
import { SettingsPanel } from './SettingsPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let stand: TerminalStandIn;
let terminal: HTMLTextAreaElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  stand = terminalStandIn();
  terminal = stand.input;
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  stand.remove();
  window.dispatchEvent(new Event('blur'));
});

describe('the settings pop-over', () => {
  it('opened by a click, leaves the keyboard in the terminal, and every key reaches it, Esc included', () => {
    terminal.focus();
    const props = {
      settings: null, recording: false, hotkeyError: null,
      onToggleRecording: vi.fn(), onToggleAutoCheck: vi.fn(), onCheckUpdate: vi.fn(),
    };
    act(() => root.render(<SettingsPanel {...props} />));
    expect(openLayers()).toBe(0);
    expect(document.activeElement).toBe(terminal);
    const got: string[] = [];
    terminal.addEventListener('keydown', (e) => void got.push(e.key));
    // vim: insert, a letter, Esc, then the command
    for (const key of ['i', 'x', 'Escape', ':', 'w', 'q', 'Enter']) {
      const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      act(() => void terminal.dispatchEvent(e));
      expect(e.defaultPrevented).toBe(false);
    }
    expect(got).toEqual(['i', 'x', 'Escape', ':', 'w', 'q', 'Enter']);
    expect(host.querySelector('.settings-panel')).not.toBeNull();
  });
});
