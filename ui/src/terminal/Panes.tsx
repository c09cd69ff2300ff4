// The stack of terminal panes, one per tab, all kept mounted; only the active one is shown.
import { useEffect, useRef } from 'react';
import { useShell, type Tab } from '../state/shell';
import { useUiPrefs } from '../state/prefs';
import { createTerminal } from './kit';
import { termHandles } from './handles';

function Pane({ tab, active }: { tab: Tab; active: boolean }) {
  const hostRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const host = hostRef.current;
    if (!host) return;
    const { fontSize, cursorBlink } = useUiPrefs.getState();
    const kit = createTerminal(host, { fontSize, cursorBlink });
    termHandles.set(tab.id, { term: kit.term, fit: kit.fit, search: kit.search, focus: () => kit.term.focus() });
    const observer = new ResizeObserver(() => {
      try {
        kit.fit.fit();
      } catch {
        /* not laid out yet */
      }
    });
    observer.observe(host);
    return () => {
      observer.disconnect();
      termHandles.delete(tab.id);
      kit.dispose();
    };
  }, [tab.id]);
  return (
    <div className={'pane' + (active ? ' is-active' : '')}>
      <div ref={hostRef} className="term-host" />
    </div>
  );
}

export function Panes() {
  const tabs = useShell((s) => s.tabs);
  const activeId = useShell((s) => s.activeId);
  return (
    <div className="panes">
      {tabs.map((t) => (
        <Pane key={t.id} tab={t} active={t.id === activeId} />
      ))}
    </div>
  );
}
