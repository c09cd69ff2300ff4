// The paste confirmation with the real keyboard rule, over a pane whose terminal is a stand-in:
// while it waits no key reaches the terminal, Tab goes round its buttons, and keys typed in
// another part of the page stay there.
import { act, useRef, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { handClock, type HandClock } from '../widgets/handClock';
import { pressTab } from '../widgets/tabKey';
import { PasteConfirm } from './PasteConfirm';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let clock: HandClock;
// what reached the terminal's own listeners, and what the card answered
let reached: string[];
const answered = vi.fn();

// A pane with its terminal, the card over it while `open`, and a field elsewhere on the page.
function Pane({ open }: { open: boolean }) {
  const pane = useRef<HTMLDivElement>(null);
  const [closed, setClosed] = useState(false);
  const waiting = open && !closed;
  const close = (how: string) => {
    answered(how);
    setClosed(true);
  };
  return (
    <>
      <input className="elsewhere" />
      <div ref={pane} className="pane">
        <div className="xterm">
          <textarea
            className="term"
            onKeyDown={(e) => void reached.push('down ' + e.key)}
            onKeyUp={(e) => void reached.push('up ' + e.key)}
          />
        </div>
        {waiting ? (
          <PasteConfirm text={'echo a\necho b\necho c'} pane={pane} onCancel={() => close('cancel')} onConfirm={() => close('paste')} />
        ) : null}
      </div>
    </>
  );
}

const $ = <T extends Element = HTMLElement>(sel: string) => host.querySelector<T>(sel)!;
const button = (label: string) => [...host.querySelectorAll('.pc-foot button')].find((b) => b.textContent!.startsWith(label)) as HTMLElement;

function key(target: EventTarget, k: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const code = k === ' ' ? 'Space' : k.length === 1 ? 'Key' + k.toUpperCase() : k;
  const down = new KeyboardEvent('keydown', { key: k, code, bubbles: true, cancelable: true, ...init });
  act(() => void target.dispatchEvent(down));
  act(() => void target.dispatchEvent(new KeyboardEvent('keyup', { key: k, code, bubbles: true, ...init })));
  return down;
}

// The card opens over a terminal that has the keyboard (the paste was asked for there).
function openOverTerminal(): HTMLTextAreaElement {
  act(() => root.render(<Pane open={false} />));
  const term = $<HTMLTextAreaElement>('.term');
  term.focus();
  act(() => root.render(<Pane open />));
  return term;
}

beforeEach(() => {
  clock = handClock();
  reached = [];
  answered.mockClear();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  window.dispatchEvent(new Event('blur'));
  host.remove();
  clock.restore();
});

describe('the paste confirmation', () => {
  it('takes the keyboard from the terminal; no key reaches the terminal while it waits', () => {
    const term = openOverTerminal();
    expect(document.activeElement).toBe($('.pc-card'));
    // keys typed at the terminal (it got the keyboard back somehow), on the card, or nowhere
    for (const [where, at] of [
      ['terminal', () => term],
      ['card', () => document.activeElement!],
      ['nowhere', () => document.body],
    ] as const) {
      for (const [k, init] of [['a', {}], [' ', {}], ['c', { ctrlKey: true }], ['ArrowUp', {}], ['Backspace', {}]] as const) {
        if (where === 'terminal') term.focus();
        if (where === 'nowhere') (document.activeElement as HTMLElement).blur();
        clock.pause();
        key(at(), k, init);
        expect(document.activeElement, `${where} ${k}`).toBe($('.pc-card'));
      }
    }
    expect(reached).toEqual([]);
    expect(answered).not.toHaveBeenCalled();
  });

  it('Tab and Shift+Tab go round its two buttons, from the card and from the terminal; Enter and space press the one reached', () => {
    const cases: Array<[string, Array<[boolean, string]>, 'Enter' | ' ', string]> = [
      ['Tab, Enter', [[false, '取消']], 'Enter', 'cancel'],
      ['Tab, Tab, Enter', [[false, '取消'], [false, '粘贴并执行']], 'Enter', 'paste'],
      ['Tab round', [[false, '取消'], [false, '粘贴并执行'], [false, '取消']], 'Enter', 'cancel'],
      ['Shift+Tab, space', [[true, '粘贴并执行']], ' ', 'paste'],
      ['Shift+Tab round', [[true, '粘贴并执行'], [true, '取消'], [true, '粘贴并执行'], [false, '取消']], ' ', 'cancel'],
    ];
    for (const [name, steps, press, want] of cases) {
      for (const from of ['card', 'terminal']) {
        answered.mockClear();
        const term = openOverTerminal();
        if (from === 'terminal') term.focus();
        for (const [back, to] of steps) {
          clock.pause();
          pressTab(back);
          expect(document.activeElement, `${name} from the ${from}`).toBe(button(to));
        }
        clock.pause();
        const focused = document.activeElement as HTMLElement;
        const down = key(focused, press);
        // space presses a button by the browser's own default
        if (press === ' ' && !down.defaultPrevented) act(() => focused.click());
        expect(answered.mock.calls, `${name} from the ${from}`).toEqual([[want]]);
        act(() => root.unmount());
        root = createRoot(host);
      }
    }
    expect(reached).toEqual([]);
  });

  it('Enter pastes and Esc cancels, typed on the card, at the terminal or nowhere, also the moment it shows', () => {
    for (const [k, want] of [['Enter', 'paste'], ['Escape', 'cancel']] as const) {
      for (const where of ['card', 'terminal', 'nowhere']) {
        answered.mockClear();
        const term = openOverTerminal();
        if (where === 'terminal') term.focus();
        if (where === 'nowhere') (document.activeElement as HTMLElement).blur();
        key(document.activeElement ?? document.body, k);
        expect(answered.mock.calls, `${k} ${where}`).toEqual([[want]]);
        act(() => root.unmount());
        root = createRoot(host);
      }
    }
    expect(reached).toEqual([]);
  });

  it('keys typed in another part of the page stay there: they neither answer it nor move the keyboard', () => {
    openOverTerminal();
    const field = $<HTMLInputElement>('.elsewhere');
    field.focus();
    for (const k of ['a', 'Enter', 'Escape', 'Tab']) {
      clock.pause();
      const down = key(field, k);
      expect(down.defaultPrevented, k).toBe(false);
      expect(document.activeElement, k).toBe(field);
    }
    expect(answered).not.toHaveBeenCalled();
    expect($('.pc-card')).not.toBeNull();
  });
});
