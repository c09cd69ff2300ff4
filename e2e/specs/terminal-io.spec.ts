// The terminal pane against the real back end and a real sshd: typing and output, the
// remote size following the pane, output split anywhere, the working folder (OSC 7).
import { test, expect } from '../support/harness';
import { openTab } from '../support/session';
import { run, screen, tab, typeLine, waitScreen } from './terminal-helpers';

test('typed keys reach the shell and its output is drawn', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await typeLine(app, id, 'echo $((6*7))');
  await waitScreen(app, id, /^42$/m);
});
