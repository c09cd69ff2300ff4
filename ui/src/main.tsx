// Application script: creates the stores, sets the test hooks (development and test builds
// only, see testHooks.ts), leaves the fonts this machine lacks out of the page's font stacks
// and renders the page.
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
import { pruneFontStacks } from './frame/fontStacks';
import { exposeTestHooks } from './testHooks';

exposeTestHooks({
  __shell: useShell,
  __ui: useUiPrefs,
  __history: useHistoryCache,
  __inspect: useInspect,
  __files: useFiles,
  __update: useUpdate,
  __api: backend,
});

pruneFontStacks(document.documentElement, (window as { __pelkoFontFamilies?: readonly string[] }).__pelkoFontFamilies);

const mount = document.getElementById('root');
if (mount) createRoot(mount).render(<Root />);
