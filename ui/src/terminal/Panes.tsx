// The stack of terminal panes, one per tab, all kept mounted so that hidden terminals keep
// their size and content; only the active one is shown and takes the pointer.
import { useLayoutEffect, useRef } from 'react';
import { useShell } from '../state/shell';
import { holdTypingRun } from '../widgets/layers';
import { TerminalPane } from './TerminalPane';

export function Panes() {
  const tabs = useShell((s) => s.tabs);
  const activeId = useShell((s) => s.activeId);
  // The active tab closed and another one's terminal takes its place: what was being typed
  // for the closed one must not reach the other's server.
  const wasActive = useRef(activeId);
  useLayoutEffect(() => {
    const was = wasActive.current;
    wasActive.current = activeId;
    if (was !== null && was !== activeId && !tabs.some((t) => t.id === was)) holdTypingRun();
  }, [tabs, activeId]);
  return (
    <div className="panes">
      {tabs.map((t) => (
        <TerminalPane key={t.id} tab={t} active={t.id === activeId} />
      ))}
    </div>
  );
}
