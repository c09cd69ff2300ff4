import { act, useRef } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openLayers, useLayer } from './layers';
import { keepKeyboardOffButtons, withKeyboardKept } from './focusReturn';
import { terminalStandIn, type TerminalStandIn } from './terminalStandIn';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let stand: TerminalStandIn;
let terminal: HTMLTextAreaElement;
const terminalFocus = vi.fn();
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  terminalFocus.mockClear();
  stand = terminalStandIn(terminalFocus);
  terminal = stand.input;
});
afterEach(() => {
  act(() => root.unmount());
  // no key stays down from one case to the next
  window.dispatchEvent(new Event('blur'));
  host.remove();
  stand.remove();
});

// A dialog: with a field, the field takes the keyboard; without, its button, as its first choice.
function Layer({ name, onEsc, shown, field }: { name: string; onEsc(name: string): void; shown?: boolean; field?: boolean }) {
  const button = useRef<HTMLButtonElement>(null);
  const ref = useLayer(() => onEsc(name), { shown, first: field ? undefined : () => button.current });
  return (
    <div ref={ref} role="dialog" className={name}>
      {field ? <input /> : null}
      <button ref={button} type="button">{name}</button>
    </div>
  );
}

const press = (target: EventTarget, type: 'keydown' | 'keypress' | 'keyup', key: string, repeat = false) => {
  const e = new KeyboardEvent(type, { key, code: key === ' ' ? 'Space' : key, repeat, bubbles: true, cancelable: true });
  act(() => void target.dispatchEvent(e));
  return e;
};

// what reaches the terminal's own listeners
function terminalLog(): string[] {
  const got: string[] = [];
  for (const type of ['keydown', 'keypress', 'keyup'] as const) {
    terminal.addEventListener(type, (e) => void got.push(`${e.type} ${e.key}${e.repeat ? ' repeat' : ''}`));
  }
  return got;
}

describe('layers', () => {
  it('Esc closes the top layer only, then the one under it, and reaches nothing else', () => {
    const shown = { lower: true, upper: true };
    const closed: string[] = [];
    const onEsc = (name: string) => {
      closed.push(name);
      shown[name as keyof typeof shown] = false;
      draw();
    };
    const draw = () =>
      act(() =>
        root.render(
          <>
            {shown.lower ? <Layer name="lower" onEsc={onEsc} /> : null}
            {shown.upper ? <Layer name="upper" onEsc={onEsc} /> : null}
          </>,
        ),
      );
    const behind = vi.fn();
    terminal.addEventListener('keydown', behind);
    window.addEventListener('keydown', behind);
    try {
      draw();
      expect(openLayers()).toBe(2);
      expect(press(terminal, 'keydown', 'Escape').defaultPrevented).toBe(true);
      expect(closed).toEqual(['upper']);
      press(terminal, 'keydown', 'Escape');
      expect(closed).toEqual(['upper', 'lower']);
      expect(openLayers()).toBe(0);
      expect(behind).not.toHaveBeenCalled();
      // nothing open: Esc is the terminal's again
      expect(press(terminal, 'keydown', 'Escape').defaultPrevented).toBe(false);
      expect(behind).toHaveBeenCalledTimes(2);
    } finally {
      terminal.removeEventListener('keydown', behind);
      window.removeEventListener('keydown', behind);
    }
  });

  it('the press and release of a key that closed a layer never reach the terminal that has the keyboard after it', () => {
    const got: string[] = [];
    const log = (e: KeyboardEvent) => void got.push(`${e.type} ${e.key}`);
    for (const type of ['keydown', 'keypress', 'keyup'] as const) terminal.addEventListener(type, log);
    const layer = (onEsc = () => act(() => root.render(<></>))) => {
      act(() => root.render(<Layer name="d" onEsc={onEsc} />));
      host.querySelector('button')!.focus();
    };

    // Esc on the dialog's button closes it; the keyboard is back in the terminal for the rest
    layer();
    press(document.activeElement!, 'keydown', 'Escape');
    expect(openLayers()).toBe(0);
    expect(document.activeElement).toBe(terminal);
    expect(press(terminal, 'keypress', 'Escape').defaultPrevented).toBe(true);
    expect(press(terminal, 'keyup', 'Escape').defaultPrevented).toBe(true);

    // Enter on the dialog's button answers it (its click closes the dialog) likewise
    layer();
    press(document.activeElement!, 'keydown', 'Enter');
    act(() => root.render(<></>));
    expect(document.activeElement).toBe(terminal);
    press(terminal, 'keypress', 'Enter');
    press(terminal, 'keyup', 'Enter');
    expect(got).toEqual([]);

    // released, the keys are the terminal's again
    press(terminal, 'keydown', 'Enter');
    press(terminal, 'keyup', 'Enter');
    expect(got).toEqual(['keydown Enter', 'keyup Enter']);
  });

  it('a layer opened while a terminal has the keyboard takes it; keys typed at the terminal go to the layer', () => {
    const got = terminalLog();
    terminal.focus();
    act(() => root.render(<Layer name="io" onEsc={() => undefined} field />));
    const field = host.querySelector('input')!;
    expect(document.activeElement).toBe(field);

    // the terminal takes the keyboard back behind the layer (a pane that became active late),
    // or it is nowhere: a letter typed there moves it into the layer and goes with it; other
    // keys are kept from everything
    for (const from of [terminal, document.body]) {
      from.focus();
      const letter = press(from, 'keydown', 'a');
      expect(letter.defaultPrevented).toBe(false);
      expect(document.activeElement).toBe(field);
      from.focus();
      expect(press(from, 'keydown', 'Enter').defaultPrevented).toBe(true);
      expect(document.activeElement).toBe(field);
    }
    expect(got).toEqual([]);
  });

  it('a layer with no field and no choice of its own takes the keyboard itself, not a button a space would press', () => {
    function Plain() {
      const ref = useLayer(() => undefined);
      return (
        <div ref={ref} role="dialog" tabIndex={-1}>
          <button type="button">×</button>
        </div>
      );
    }
    terminal.focus();
    act(() => root.render(<Plain />));
    expect(document.activeElement).toBe(host.querySelector('[role="dialog"]'));
  });

  it('a layer out of view holds no keyboard and takes no key; back in view, it takes the keyboard again', () => {
    const got = terminalLog();
    const onEsc = vi.fn();
    const draw = (shown: boolean) => act(() => root.render(<Layer name="passphrase" onEsc={onEsc} shown={shown} field />));
    draw(true);
    const field = host.querySelector('input')!;
    expect(document.activeElement).toBe(field);

    // its tab goes to the background: the keyboard goes to the terminal in view
    draw(false);
    expect(document.activeElement).toBe(terminal);
    for (const key of ['Escape', 'i', 'Enter']) {
      expect(press(terminal, 'keydown', key).defaultPrevented).toBe(false);
      press(terminal, 'keyup', key);
    }
    expect(onEsc).not.toHaveBeenCalled();
    expect(openLayers()).toBe(1);
    expect(got).toEqual(['keydown Escape', 'keyup Escape', 'keydown i', 'keyup i', 'keydown Enter', 'keyup Enter']);

    draw(true);
    expect(document.activeElement).toBe(field);
    press(field, 'keydown', 'Escape');
    expect(onEsc).toHaveBeenCalledTimes(1);
  });

  it('an Esc held down after it closed a layer: its repeats reach nothing until it is released', () => {
    const got = terminalLog();
    act(() => root.render(<Layer name="q" onEsc={() => act(() => root.render(<></>))} />));
    press(document.activeElement!, 'keydown', 'Escape');
    expect(openLayers()).toBe(0);
    expect(document.activeElement).toBe(terminal);
    for (let i = 0; i < 3; i++) {
      expect(press(terminal, 'keydown', 'Escape', true).defaultPrevented).toBe(true);
      press(terminal, 'keypress', 'Escape', true);
    }
    press(terminal, 'keyup', 'Escape');
    expect(got).toEqual([]);
    // pressed anew, it is the terminal's
    expect(press(terminal, 'keydown', 'Escape').defaultPrevented).toBe(false);
    expect(got).toEqual(['keydown Escape']);
  });

  it('a key that was down when a layer opened answers nothing in it: not its press, repeats or release', () => {
    const clicked = vi.fn();
    terminal.focus();
    // the keys go down, then the layer opens (a question after a submit) with its button focused
    press(terminal, 'keydown', ' ');
    press(terminal, 'keydown', 'Enter');
    act(() => root.render(<Layer name="dup" onEsc={() => undefined} />));
    const button = host.querySelector('button')!;
    button.addEventListener('click', clicked);
    for (const key of [' ', 'Enter']) button.addEventListener('keyup', () => clicked(key));
    expect(document.activeElement).toBe(button);
    expect(press(button, 'keypress', 'Enter').defaultPrevented).toBe(true);
    expect(press(button, 'keydown', 'Enter', true).defaultPrevented).toBe(true);
    expect(press(button, 'keyup', ' ').defaultPrevented).toBe(true);
    expect(press(button, 'keyup', 'Enter').defaultPrevented).toBe(true);
    expect(clicked).not.toHaveBeenCalled();
    // a new Enter presses the focused button
    expect(press(button, 'keydown', 'Enter').defaultPrevented).toBe(true);
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it('a file chooser gives the keyboard back when it answers, chosen or cancelled', async () => {
    const button = document.createElement('button');
    document.body.appendChild(button);
    try {
      for (const answer of [null, '/tmp/x']) {
        terminalFocus.mockClear();
        button.focus();
        await expect(withKeyboardKept(async () => answer)).resolves.toBe(answer);
        expect(terminalFocus).toHaveBeenCalledTimes(1);
        expect(document.activeElement).toBe(terminal);
      }
      // a failing chooser too
      button.focus();
      await expect(withKeyboardKept(() => Promise.reject(new Error('no')))).rejects.toThrow('no');
      expect(document.activeElement).toBe(terminal);

      // from a field in a dialog, back to that field
      act(() => root.render(<div role="dialog"><input /></div>));
      const field = host.querySelector('input')!;
      field.focus();
      terminalFocus.mockClear();
      await withKeyboardKept(async () => null);
      expect(document.activeElement).toBe(field);
      expect(terminalFocus).not.toHaveBeenCalled();
    } finally {
      button.remove();
    }
  });

  it('a mouse press on a button leaves the keyboard where it is', () => {
    const remove = keepKeyboardOffButtons();
    act(() =>
      root.render(
        <>
          <button type="button">
            <span>+</span>
          </button>
          <div draggable="true">
            <button type="button">tab</button>
          </div>
          <input />
        </>,
      ),
    );
    const down = (el: Element, button = 0) => {
      const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button });
      el.dispatchEvent(e);
      return e.defaultPrevented;
    };
    try {
      expect(down(host.querySelector('span')!)).toBe(true);
      expect(down(host.querySelector('[draggable] button')!)).toBe(false);
      expect(down(host.querySelector('input')!)).toBe(false);
      expect(down(host.querySelector('span')!, 2)).toBe(false);
    } finally {
      remove();
    }
    expect(down(host.querySelector('span')!)).toBe(false);
  });
});
