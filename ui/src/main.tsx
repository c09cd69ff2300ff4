// Application script: creates the stores, sets the test hooks (development and test builds
// only, see testHooks.ts) and renders the page.
import { createRoot } from 'react-dom/client';
import '@xterm/xterm/css/xterm.css';
import './styles/theme.css';
import './styles/base.css';
import './styles/widgets.css';
import './styles/frame.css';
import './styles/settings.css';
import { backend } from './client/backend';
import { useShell } from './state/shell';
import { useUiPrefs } from './state/prefs';
import { useHistoryCache } from './state/history';
import { useInspect } from './state/inspect';
import { useFiles } from './state/files';
import { useUpdate } from './state/update';
import { Root } from './frame/Root';
import { exposeTestHooks } from './testHooks';
import { loadWidget } from './terminal/kit';

// The terminal widget is needed by the first tab, not by the first screen: its module (which
// the document has fetched already) runs once the page has loaded and its start has settled,
// so it is ready before a user can open a tab. A pane made earlier loads it itself.
const WIDGET_AFTER_LOAD_MS = 250;

exposeTestHooks({
  __shell: useShell,
  __ui: useUiPrefs,
  __history: useHistoryCache,
  __inspect: useInspect,
  __files: useFiles,
  __update: useUpdate,
  __api: backend,
});

const mount = document.getElementById('root');
if (mount) createRoot(mount).render(<Root />);

const warmWidget = () => setTimeout(() => loadWidget().catch(() => undefined), WIDGET_AFTER_LOAD_MS);
if (document.readyState === 'complete') warmWidget();
else window.addEventListener('load', warmWidget, { once: true });
