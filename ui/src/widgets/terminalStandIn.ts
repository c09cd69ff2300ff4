// For page tests: a stand-in for a terminal widget's keyboard input (a text area inside an
// element of class xterm), registered as the active tab's terminal.
import { useShell } from '../state/shell';
import { termHandles } from '../terminal/handles';

export interface TerminalStandIn {
  input: HTMLTextAreaElement;
  /** Called when the page gives the keyboard to the active terminal; focuses the input. */
  focus(): void;
  remove(): void;
}

export function terminalStandIn(focus: () => void = () => undefined): TerminalStandIn {
  const xterm = document.createElement('div');
  xterm.className = 'xterm';
  const input = document.createElement('textarea');
  xterm.appendChild(input);
  document.body.appendChild(xterm);
  const stand: TerminalStandIn = {
    input,
    focus: () => {
      focus();
      input.focus();
    },
    remove: () => {
      xterm.remove();
      termHandles.delete('t1');
      useShell.setState({ activeId: null });
    },
  };
  termHandles.set('t1', { focus: stand.focus });
  useShell.setState({ activeId: 't1' });
  return stand;
}
