// The find bar of a terminal pane: live search with its count, stepping, options, closing,
// and the bar kept with its query while another tab is shown.
import { test, expect } from '../support/harness';
import { openTab } from '../support/session';
import { focusTerm, run } from './terminal-helpers';

test('find counts matches, steps through them and closes empty', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  // the command line itself does not contain the word
  await run(app, id, "printf 'nee%sle %s\\n' d one d two d three");
  await focusTerm(app, id);
  await app.page.keyboard.press('Control+f');
  const bar = app.page.locator(`.pane[data-tab="${id}"] .searchbar`);
  const input = bar.locator('input');
  const count = bar.locator('.sb-count');
  await expect(input).toBeFocused();
  await expect(input).toHaveAttribute('placeholder', '在终端中查找');
  await expect(count).toHaveText('');
  await input.pressSequentially('needle');
  await expect(count).toHaveText(/^[123]\/3$/);
  const selected = () => app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.getSelection(), id);
  await expect.poll(selected).toBe('needle');
  const first = await count.textContent();
  await input.press('Enter');
  await expect(count).not.toHaveText(first!);
  // after a step the terminal has the focus
  await expect(input).not.toBeFocused();
  await bar.locator('.sb-btn[title^="上一个"]').click();
  await expect(count).toHaveText(first!);

  // options
  await input.fill('NEEDLE');
  await expect(count).toHaveText(/^[123]\/3$/);
  await bar.getByRole('button', { name: 'Aa' }).click();
  await expect(bar.getByRole('button', { name: 'Aa' })).toHaveClass(/is-on/);
  await expect(count).toHaveText('无结果');
  await expect(count).toHaveClass(/is-none/);
  await bar.getByRole('button', { name: 'Aa' }).click();
  await input.fill('ne+dle');
  await expect(count).toHaveText('无结果');
  await bar.getByRole('button', { name: '.*' }).click();
  await expect(count).toHaveText(/^[123]\/3$/);
  await bar.getByRole('button', { name: '.*' }).click();
  await input.fill('need');
  await expect(count).toHaveText(/\/3$/);
  await bar.getByRole('button', { name: 'ab' }).click();
  await expect(count).toHaveText('无结果');

  // Esc closes; opening again shows an empty query and no count
  await input.press('Escape');
  await expect(bar).toHaveCount(0);
  await expect(app.page.locator(`.pane[data-tab="${id}"] .xterm-helper-textarea`)).toBeFocused();
  await app.page.keyboard.press('Control+f');
  await expect(input).toHaveValue('');
  await expect(count).toHaveText('');
});

test('the find bar stays with its pane while another tab is shown', async ({ app, sshd }) => {
  await app.open();
  const a = await openTab(app, sshd, { title: 'a' });
  await run(app, a, "printf 'pane%s\\n' A");
  await focusTerm(app, a);
  await app.page.keyboard.press('Control+f');
  const bar = app.page.locator(`.pane[data-tab="${a}"] .searchbar`);
  await bar.locator('input').fill('paneA');
  await expect(bar.locator('.sb-count')).toHaveText('1/1');
  const b = await openTab(app, sshd, { title: 'b' });
  await expect(bar).toHaveCount(0);
  await expect(app.page.locator(`.pane[data-tab="${b}"] .searchbar`)).toHaveCount(0);
  await app.page.locator('.tab').nth(0).click();
  await expect(bar.locator('input')).toHaveValue('paneA');
  await expect(bar.locator('.sb-count')).toHaveText('1/1');
});
