// The stack of terminal panes, one per tab, all kept mounted so that hidden terminals keep
// their size and content; only the active one is shown and takes the pointer.
import { useShell } from '../state/shell';
import { TerminalPane } from './TerminalPane';

export function Panes() {
  const tabs = useShell((s) => s.tabs);
  const activeId = useShell((s) => s.activeId);
  return (
    <div className="panes">
      {tabs.map((t) => (
        <TerminalPane key={t.id} tab={t} active={t.id === activeId} />
      ))}
    </div>
  );
}
