import { act, useRef } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { holdTypingRun, openLayers, TYPING_PAUSE_MS, useLayer } from './layers';
import { keepKeyboardOffButtons, withKeyboardKept } from './focusReturn';
import { handClock, type HandClock } from './handClock';
import { terminalStandIn, type TerminalStandIn } from './terminalStandIn';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let stand: TerminalStandIn;
let terminal: HTMLTextAreaElement;
let clock: HandClock;
const terminalFocus = vi.fn();
beforeEach(() => {
  clock = handClock();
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
  clock.restore();
});

// A dialog: with a field, the field takes the keyboard; without, its button, as its first choice.
interface LayerProps {
  name: string;
  onEsc(name: string): void;
  shown?: boolean;
  field?: boolean;
  question?: unknown;
  unasked?: boolean;
}
function Layer({ name, onEsc, shown, field, question, unasked }: LayerProps) {
  const button = useRef<HTMLButtonElement>(null);
  const ref = useLayer(() => onEsc(name), { shown, first: field ? undefined : () => button.current, question, unasked });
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

  // Keys typed at what has the keyboard (the terminal, the question's field), `gap` ms apart.
  // A Tab the layer takes it may act on itself: it is taken when it went on or moved the keyboard.
  const typeAt = (keys: string[], gap = 120) =>
    keys.map((key) => {
      clock.pause(gap);
      const at = document.activeElement;
      const down = press(at ?? document.body, 'keydown', key);
      const up = press(document.activeElement ?? document.body, 'keyup', key);
      const taken = !down.defaultPrevented || (key === 'Tab' && document.activeElement !== at);
      return { taken, upTaken: !up.defaultPrevented };
    });

  it('a question takes only keys typed after a pause: the run going on as it came up, and its first moment, are held', () => {
    const fast = TYPING_PAUSE_MS - 50;
    // keys typed before it comes up (gaps in ms), the gap to its coming up, then the keys after
    // it with their gaps and whether the question takes them
    const cases: Array<{ name: string; before: number[]; opens: number; after: Array<[number, string, boolean]> }> = [
      {
        name: 'typing goes on in one run from before',
        before: [150, 150, 150],
        opens: 100,
        after: [[150, 'x', false], [fast, ' ', false], [fast, 'Tab', false], [fast, 'Enter', false], [TYPING_PAUSE_MS, 'k', true], [50, 'l', true]],
      },
      { name: 'keys of its first moment, none before', before: [], opens: 5000, after: [[100, 'x', false], [TYPING_PAUSE_MS, 'k', true]] },
      { name: 'a pause before it and after it', before: [150], opens: 2000, after: [[TYPING_PAUSE_MS, 'k', true]] },
      // Shift going down is no typing: the Tab after it counts from the key before
      { name: 'a lone modifier carries no run on', before: [150], opens: 100, after: [[fast, 'Shift', true], [100, 'Tab', true]] },
    ];
    const got = terminalLog();
    for (const { name, before, opens, after } of cases) {
      act(() => root.render(<></>));
      clock.pause(5000);
      terminal.focus();
      typeAt(before.map(() => 'a'));
      got.length = 0;
      clock.pause(opens);
      act(() => root.render(<Layer name="q" onEsc={() => undefined} question="q" field />));
      const field = host.querySelector('input')!;
      expect(document.activeElement, name).toBe(field);
      const seen = after.map(([gap, key]) => ({ key, ...typeAt([key], gap)[0] }));
      expect(seen, name).toEqual(after.map(([, key, taken]) => ({ key, taken, upTaken: taken })));
      expect(got, name).toEqual([]);
      expect(openLayers(), name).toBe(1);
    }
  });

  it('Tab goes round the controls of the layer holding the keyboard, Shift+Tab back, however it is spelled; Ctrl+Tab is the window\'s', () => {
    act(() => root.render(<Layer name="dlg" onEsc={() => undefined} field />));
    const [field, button] = [host.querySelector('input')!, host.querySelector('button')!];
    expect(document.activeElement).toBe(field);
    // the key as it goes down: WebKitGTK's Shift+Tab (ISO_Left_Tab) has no name, only its place
    const cases: Array<[string, KeyboardEventInit, HTMLElement, boolean]> = [
      ['Tab', { key: 'Tab' }, button, true],
      ['Tab past the last control', { key: 'Tab' }, field, true],
      ['Shift+Tab in WebKitGTK', { key: 'Unidentified', shiftKey: true }, button, true],
      ['Shift+Tab elsewhere', { key: 'Tab', shiftKey: true }, field, true],
      ['Ctrl+Tab', { key: 'Tab', ctrlKey: true }, field, false],
      ['Ctrl+Shift+Tab in WebKitGTK', { key: 'Unidentified', ctrlKey: true, shiftKey: true }, field, false],
    ];
    for (const [name, init, to, prevented] of cases) {
      clock.pause();
      const e = new KeyboardEvent('keydown', { code: 'Tab', bubbles: true, cancelable: true, ...init });
      act(() => void document.activeElement!.dispatchEvent(e));
      expect(document.activeElement, name).toBe(to);
      expect(e.defaultPrevented, name).toBe(prevented);
      act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent('keyup', { key: 'Tab', code: 'Tab', bubbles: true })));
    }
  });

  it('a held Enter presses nothing; the first after a pause presses the focused button', () => {
    const clicked = vi.fn();
    terminal.focus();
    typeAt(['a', 'b']);
    act(() => root.render(<Layer name="close" onEsc={() => undefined} question="close" />));
    host.querySelector('button')!.addEventListener('click', clicked);
    expect(typeAt(['Enter', ' ', 'Enter'])).toEqual([0, 1, 2].map(() => ({ taken: false, upTaken: false })));
    expect(clicked).not.toHaveBeenCalled();
    clock.pause(TYPING_PAUSE_MS);
    press(document.activeElement!, 'keydown', 'Enter');
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it('a question opened by a click, or clicked into, takes keys at once; a click made by a key is no click', () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    const open = () => act(() => root.render(<Layer name="p" onEsc={() => undefined} question="p" field />));
    opener.addEventListener('click', open);
    try {
      for (const [how, detail, taken] of [['a mouse click', 1, true], ['Enter on a button', 0, false]] as const) {
        act(() => root.render(<></>));
        terminal.focus();
        typeAt(['a', 'b']);
        act(() => void opener.dispatchEvent(new MouseEvent('click', { bubbles: true, detail })));
        expect(document.activeElement, how).toBe(host.querySelector('input'));
        expect(typeAt(['x'])[0].taken, how).toBe(taken);
      }
      // the same, held, until the user presses on it
      act(() => void host.querySelector('input')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail: 1 })));
      expect(typeAt(['y'])[0].taken).toBe(true);
    } finally {
      opener.remove();
    }
  });

  it('a new question in the same layer is held anew; one out of view holds nothing and is held again when back', () => {
    const draw = (question: string, shown = true) =>
      act(() => root.render(<Layer name="pw" onEsc={() => undefined} question={question} shown={shown} field />));
    draw('first');
    clock.pause(TYPING_PAUSE_MS);
    expect(typeAt(['a'])[0].taken).toBe(true);
    draw('second');
    expect(typeAt(['b'])[0].taken).toBe(false);
    draw('second', false);
    expect(document.activeElement).toBe(terminal);
    expect(typeAt(['c'])[0].taken).toBe(true);
    draw('second', true);
    expect(typeAt(['d'])[0].taken).toBe(false);
    expect(typeAt(['e'], TYPING_PAUSE_MS)[0].taken).toBe(true);
  });

  it('a layer that opened by itself leaves the keyboard where it is until clicked; a deliberate Esc closes it', () => {
    const got = terminalLog();
    const onEsc = vi.fn();
    const open = () => act(() => root.render(<Layer name="update" onEsc={onEsc} question unasked field />));
    terminal.focus();
    // a key down as it opens is still the terminal's when it goes up
    clock.pause(120);
    press(terminal, 'keydown', 'a');
    open();
    press(terminal, 'keyup', 'a');
    expect(document.activeElement).toBe(terminal);
    // typed on at once, Esc with it: every key is the terminal's
    expect(typeAt(['b', 'Enter', 'Escape'])).toEqual([0, 1, 2].map(() => ({ taken: true, upTaken: true })));
    expect(got).toEqual(['keydown a', 'keyup a', ...['b', 'Enter', 'Escape'].flatMap((k) => [`keydown ${k}`, `keyup ${k}`])]);
    expect(onEsc).not.toHaveBeenCalled();
    // after a pause, Esc closes it and reaches nothing else
    clock.pause(TYPING_PAUSE_MS);
    expect(press(terminal, 'keydown', 'Escape').defaultPrevented).toBe(true);
    expect(onEsc).toHaveBeenCalledTimes(1);
    expect(got).toHaveLength(8);

    // clicked, it has the keyboard: a key typed at the terminal goes to it
    act(() => root.render(<></>));
    open();
    act(() => void host.querySelector('.update')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, detail: 1 })));
    expect(document.activeElement).toBe(host.querySelector('input'));
    terminal.focus();
    typeAt(['c']);
    expect(document.activeElement).toBe(host.querySelector('input'));
    expect(got).toHaveLength(8);
  });

  it('when the keyboard passes to another terminal unseen, the run going on reaches no terminal until a pause', () => {
    const got = terminalLog();
    const field = document.createElement('input');
    host.appendChild(field);
    terminal.focus();
    typeAt(['a', 'b']);
    got.length = 0;
    holdTypingRun();
    expect(typeAt(['c', 'Enter'])).toEqual([0, 1].map(() => ({ taken: false, upTaken: false })));
    // keys for a field are not the terminal's run
    field.focus();
    expect(typeAt(['f'])[0].taken).toBe(true);
    terminal.focus();
    expect(typeAt(['d'])[0].taken).toBe(false);
    expect(got).toEqual([]);
    expect(typeAt(['e'], TYPING_PAUSE_MS)[0].taken).toBe(true);
    expect(got).toEqual(['keydown e', 'keyup e']);

    // a change made with a click holds nothing
    typeAt(['a']);
    const clicked = document.createElement('button');
    host.appendChild(clicked);
    clicked.addEventListener('click', () => holdTypingRun());
    act(() => void clicked.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 1 })));
    terminal.focus();
    expect(typeAt(['g'])[0].taken).toBe(true);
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
