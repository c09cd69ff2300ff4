// Copy, paste and the right-click menu of a terminal, and the confirmation that stands
// before a paste of several lines.
import { test, expect } from '../support/harness';
import { ORIGIN } from '../support/harness';
import { openTab } from '../support/session';
import { focusTerm, marker, run, typeLine, waitScreen, written } from './terminal-helpers';

test.beforeEach(async ({ context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
});

const clipboard = (app: any) => app.page.evaluate(() => navigator.clipboard.readText());
const setClipboard = (app: any, text: string) => app.page.evaluate((t: string) => navigator.clipboard.writeText(t), text);
/** A paste event with `text` on the terminal's text area, as the web view sends it. */
const pasteEvent = (app: any, id: string, text: string) =>
  app.page.evaluate(
    ([tid, t]: string[]) => {
      const area = document.querySelector(`.pane[data-tab="${tid}"] .xterm-helper-textarea`)!;
      const data = new DataTransfer();
      data.setData('text/plain', t);
      area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    },
    [id, text],
  );
/** Selects the first buffer line that reads exactly `text`. */
const selectLine = (app: any, id: string, text: string) =>
  app.page.evaluate(
    ([tid, t]: string[]) => {
      const term = (window as any).__termHandles.get(tid).term;
      const b = term.buffer.active;
      for (let y = 0; y < b.length; y++) {
        if (b.getLine(y).translateToString(true) === t) {
          term.select(0, y, t.length);
          return true;
        }
      }
      return false;
    },
    [id, text],
  );

test('Ctrl+C copies a selection and sends nothing; without one it interrupts', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  const m = marker();
  await typeLine(app, id, m.echo);
  await waitScreen(app, id, new RegExp(`^${m.text}$`, 'm'));
  expect(await selectLine(app, id, m.text)).toBe(true);
  await focusTerm(app, id);
  const before = written(app, id);
  const selected = () => app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.hasSelection(), id);
  await app.page.keyboard.press('Control+c');
  await expect.poll(() => clipboard(app)).toBe(m.text);
  // Ctrl+C drops the selection it copied, so that the next one interrupts; Ctrl+Shift+C keeps it
  expect(await selected()).toBe(false);
  expect(await selectLine(app, id, m.text)).toBe(true);
  await setClipboard(app, '');
  await app.page.keyboard.press('Control+Shift+C');
  await expect.poll(() => clipboard(app)).toBe(m.text);
  expect(await selected()).toBe(true);
  expect(written(app, id)).toBe(before);

  await app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.clearSelection(), id);
  // Ctrl+C once the sleep holds the terminal: pressed right after Enter it can reach the
  // shell before it has handed the terminal to its child, and no terminal interrupts then
  const started = marker();
  await typeLine(app, id, `sh -c "${started.echo}; exec sleep 60"`);
  await waitScreen(app, id, new RegExp(`^${started.text}$`, 'm'));
  await app.page.keyboard.press('Control+c');
  await expect.poll(() => written(app, id).endsWith('\x03')).toBe(true);
  // the shell is back at its prompt at once
  await run(app, id, 'true');
});

test('a paste of three or more lines waits for confirmation; Enter pastes once', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await waitScreen(app, id, /\$ $/m);
  await setClipboard(app, 'echo P1\necho P2\n');
  await focusTerm(app, id);
  const before = written(app, id).length;
  await app.page.keyboard.press('Control+Shift+V');
  const card = app.page.locator(`.pane[data-tab="${id}"] .pc-card`);
  // two lines that each end in a line break show as the two lines they are
  await expect(card.locator('.pc-head')).toHaveText('确认粘贴 2 行命令？');
  await expect(card.locator('.pc-preview')).toHaveText('echo P1\necho P2');
  await expect(card.locator('.pc-tip')).toHaveText('多行内容会被逐行执行，粘贴进来即等同于在服务器上敲回车。请确认来源可信。');
  // nothing reached the terminal yet
  expect(written(app, id).length).toBe(before);
  await app.page.keyboard.press('Enter');
  await expect(card).toHaveCount(0);
  await expect.poll(() => written(app, id).slice(before)).toMatch(/^(\x1b\[200~)?echo P1\recho P2\r(\x1b\[201~)?$/);
  // bracketed paste keeps the lines on the prompt until the user runs them
  await app.page.keyboard.press('Enter');
  await waitScreen(app, id, /^P1$/m);
  await waitScreen(app, id, /^P2$/m);

  // two lines without a trailing line break go in at once; Esc cancels a confirmation
  await app.page.keyboard.press('Control+c');
  await setClipboard(app, 'echo Q1\necho Q2');
  const mark = written(app, id).length;
  await app.page.keyboard.press('Control+Shift+V');
  await expect.poll(() => written(app, id).slice(mark)).toContain('echo Q1\recho Q2');
  await expect(card).toHaveCount(0);
  await app.page.keyboard.press('Control+c');
  await setClipboard(app, 'a\nb\nc');
  await app.page.keyboard.press('Control+Shift+V');
  await expect(card).toBeVisible();
  const mark2 = written(app, id).length;
  await app.page.keyboard.press('Escape');
  await expect(card).toHaveCount(0);
  expect(written(app, id).slice(mark2)).toBe('');
});

test('an Enter pressed the moment the paste confirmation shows answers it', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await waitScreen(app, id, /\$ $/m);
  await setClipboard(app, 'echo E1\necho E2\necho E3');
  await focusTerm(app, id);
  // Enter goes in from the page itself as the card enters the document, before it is drawn.
  await app.page.evaluate((tid) => {
    const pane = document.querySelector(`.pane[data-tab="${tid}"]`)!;
    const watch = new MutationObserver(() => {
      if (!pane.querySelector('.pc-card')) return;
      watch.disconnect();
      pane.querySelector('.xterm-helper-textarea')!.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true, cancelable: true }),
      );
    });
    watch.observe(pane, { childList: true, subtree: true });
  }, id);
  const before = written(app, id).length;
  await app.page.keyboard.press('Control+Shift+V');
  await expect.poll(() => written(app, id).slice(before)).toMatch(/^(\x1b\[200~)?echo E1\recho E2\recho E3(\x1b\[201~)?$/);
  await expect(app.page.locator(`.pane[data-tab="${id}"] .pc-card`)).toHaveCount(0);
});

test('a native paste of several lines is held for confirmation, a short one goes in', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await waitScreen(app, id, /\$ $/m);
  const paste = (text: string) => pasteEvent(app, id, text);
  const before = written(app, id).length;
  await paste('echo N1\necho N2\necho N3');
  const card = app.page.locator(`.pane[data-tab="${id}"] .pc-card`);
  await expect(card.locator('.pc-head')).toHaveText('确认粘贴 3 行命令？');
  expect(written(app, id).length).toBe(before);
  await card.getByRole('button', { name: /粘贴并执行/ }).click();
  await expect.poll(() => written(app, id).slice(before)).toContain('echo N1\recho N2\recho N3');
  await app.page.keyboard.press('Control+c');
  const mark = written(app, id).length;
  await paste('echo single');
  await expect.poll(() => written(app, id).slice(mark)).toContain('echo single');
  await expect(card).toHaveCount(0);
});

test('the confirmation belongs to its pane: it closes with the tab switched away and ignores Enter elsewhere', async ({ app, sshd }) => {
  await app.open();
  const a = await openTab(app, sshd, { title: 'a' });
  const b = await openTab(app, sshd, { title: 'b' });
  await waitScreen(app, b, /\$ $/m);
  await setClipboard(app, 'echo X1\necho X2\necho X3\n');
  await focusTerm(app, b);
  await app.page.keyboard.press('Control+Shift+V');
  const card = app.page.locator(`.pane[data-tab="${b}"] .pc-card`);
  await expect(card).toBeVisible();
  // Enter typed into another field of the page does not run it
  await app.page.evaluate(() => {
    const input = document.createElement('input');
    input.id = 'elsewhere';
    document.body.appendChild(input);
  });
  await app.page.locator('#elsewhere').focus();
  const mark = written(app, b).length;
  await app.page.keyboard.press('Enter');
  await expect(card).toBeVisible();
  // switching to another tab closes it; coming back does not bring it back
  await app.page.locator('.tab').nth(0).click();
  await expect(card).toHaveCount(0);
  await app.page.keyboard.press('Enter');
  await app.page.locator('.tab').nth(1).click();
  await expect(card).toHaveCount(0);
  await run(app, b, 'true');
  expect(written(app, b).slice(mark)).not.toContain('X1');
  expect(written(app, a)).not.toContain('X1');
});

test('the right-click menu copies, pastes, finds, selects all and clears', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  const m = marker();
  await typeLine(app, id, m.echo);
  await waitScreen(app, id, new RegExp(`^${m.text}$`, 'm'));
  const host = app.page.locator(`.pane[data-tab="${id}"] .term-host`);
  const menu = app.page.locator('.term-menu');
  await host.click({ button: 'right', position: { x: 200, y: 120 } });
  await expect(menu.locator('.ctx-label')).toHaveText(['复制', '粘贴', '查找', '全选', '清屏']);
  await expect(menu.locator('.ctx-key')).toHaveText(['Ctrl+Shift+C', 'Ctrl+Shift+V', 'Ctrl+F', 'Ctrl+Shift+K']);
  await expect(menu.getByRole('menuitem', { name: '复制' })).toBeDisabled();
  const box = await menu.boundingBox();
  const pane = await host.boundingBox();
  // the menu's corner is at the pointer: whole pixels against a pane that may lie between them
  expect(Math.abs(box!.x - (pane!.x + 200))).toBeLessThanOrEqual(1);
  // a mouse-down elsewhere closes it
  await app.page.locator('.titlebar').click({ position: { x: 400, y: 10 } });
  await expect(menu).toHaveCount(0);

  await host.click({ button: 'right' });
  await menu.getByRole('menuitem', { name: '全选' }).click();
  await expect(menu).toHaveCount(0);
  await host.click({ button: 'right' });
  await menu.getByRole('menuitem', { name: '复制' }).click();
  await expect.poll(() => clipboard(app)).toContain(m.text);

  await setClipboard(app, 'echo via-menu');
  const mark = written(app, id).length;
  await host.click({ button: 'right' });
  await menu.getByRole('menuitem', { name: '粘贴' }).click();
  await expect.poll(() => written(app, id).slice(mark)).toContain('echo via-menu');

  await host.click({ button: 'right' });
  await menu.getByRole('menuitem', { name: '查找' }).click();
  await expect(app.page.locator(`.pane[data-tab="${id}"] .searchbar input`)).toBeFocused();
});

/** The page coordinates of the middle of a cell of the tab's terminal (row in the viewport). */
const cellAt = (app: any, id: string, col: number, row: number) =>
  app.page.evaluate(
    ([tid, c, r]: [string, number, number]) => {
      const term = (window as any).__termHandles.get(tid).term;
      const box = document.querySelector(`.pane[data-tab="${tid}"] .xterm-screen`)!.getBoundingClientRect();
      const w = box.width / term.cols, h = box.height / term.rows;
      return { x: box.left + (c + 0.5) * w, y: box.top + (r + 0.5) * h };
    },
    [id, col, row],
  );
/** The viewport row that reads exactly `text`, or -1. */
const rowOf = (app: any, id: string, text: string) =>
  app.page.evaluate(
    ([tid, t]: string[]) => {
      const term = (window as any).__termHandles.get(tid).term;
      const b = term.buffer.active;
      for (let y = 0; y < term.rows; y++) if (b.getLine(b.viewportY + y)?.translateToString(true) === t) return y;
      return -1;
    },
    [id, text],
  );

test('a selection becomes the primary selection, line breaks kept, and a middle click pastes it', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await run(app, id, "printf 'echo sel%s\\n' -one -two");
  const row = await rowOf(app, id, 'echo sel-one');
  expect(row).toBeGreaterThanOrEqual(0);
  const from = await cellAt(app, id, 0, row);
  const to = await cellAt(app, id, 'echo sel-two'.length + 2, row + 1);
  await app.page.mouse.move(from.x, from.y);
  await app.page.mouse.down();
  await app.page.mouse.move(to.x, to.y, { steps: 5 });
  await app.page.mouse.up();
  await expect.poll(() => app.primary).toBe('echo sel-one\necho sel-two');
  // the selection is offered as primary only: the clipboard keeps what it had
  expect(app.commands('plugin:clipboard-manager|write_text').every((c) => c.args.kind === 'primary')).toBe(true);

  // two lines go in at once
  await app.page.keyboard.press('Control+c');
  const mark = written(app, id).length;
  const spot = await cellAt(app, id, 40, 1);
  await app.page.mouse.click(spot.x, spot.y, { button: 'middle' });
  await expect.poll(() => written(app, id).slice(mark)).toMatch(/^(\x1b\[200~)?echo sel-one\recho sel-two(\x1b\[201~)?$/);

  // three lines ask first; Esc sends nothing
  await app.page.keyboard.press('Control+c');
  app.primary = 'echo M1\necho M2\necho M3';
  const mark2 = written(app, id).length;
  await app.page.mouse.click(spot.x, spot.y, { button: 'middle' });
  const card = app.page.locator(`.pane[data-tab="${id}"] .pc-card`);
  await expect(card.locator('.pc-head')).toHaveText('确认粘贴 3 行命令？');
  await app.page.keyboard.press('Escape');
  await expect(card).toHaveCount(0);
  await run(app, id, 'true');
  expect(written(app, id).slice(mark2)).not.toContain('M1');
});

test('a middle click goes to a program that asked for the mouse, and pastes with Shift', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await waitScreen(app, id, /\$ $/m);
  app.primary = 'echo shifted';
  // the remote program switches mouse reports on (X10 + SGR)
  await app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.write('\x1b[?1000h\x1b[?1006h'), id);
  const spot = await cellAt(app, id, 10, 2);
  const mark = written(app, id).length;
  await app.page.mouse.click(spot.x, spot.y, { button: 'middle' });
  await expect.poll(() => written(app, id).slice(mark)).toMatch(/\x1b\[<1;\d+;\d+M/);
  expect(written(app, id).slice(mark)).not.toContain('echo shifted');
  await app.page.keyboard.down('Shift');
  await app.page.mouse.click(spot.x, spot.y, { button: 'middle' });
  await app.page.keyboard.up('Shift');
  await expect.poll(() => written(app, id).slice(mark)).toContain('echo shifted');
});

test('the paste confirmation still answers Enter and Esc after a click on its preview', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await waitScreen(app, id, /\$ $/m);
  await setClipboard(app, 'echo C1\necho C2\necho C3');
  await focusTerm(app, id);
  const card = app.page.locator(`.pane[data-tab="${id}"] .pc-card`);
  await app.page.keyboard.press('Control+Shift+V');
  await card.locator('.pc-preview').click();
  const mark = written(app, id).length;
  await app.page.keyboard.press('Escape');
  await expect(card).toHaveCount(0);
  expect(written(app, id).slice(mark)).toBe('');

  await focusTerm(app, id);
  await app.page.keyboard.press('Control+Shift+V');
  await card.locator('.pc-head').click();
  await card.locator('.pc-preview').click();
  await app.page.keyboard.press('Enter');
  await expect(card).toHaveCount(0);
  await expect.poll(() => written(app, id).slice(mark)).toMatch(/^(\x1b\[200~)?echo C1\recho C2\recho C3(\x1b\[201~)?$/);
});

test('a paste right after a command ran is bracketed, however late the shell reads again', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await waitScreen(app, id, /\$ $/m);
  // the prompt comes a moment after each command's output, as from a loaded server
  await run(app, id, "PROMPT_COMMAND='sleep 0.7'");
  for (let i = 0; i < 3; i++) {
    await run(app, id, 'true');
    const mark = written(app, id).length;
    await focusTerm(app, id);
    await pasteEvent(app, id, `echo late-${i}`);
    await expect.poll(() => written(app, id).slice(mark)).toContain(`echo late-${i}`);
    expect(written(app, id).slice(mark), `paste ${i}`).toBe(`\x1b[200~echo late-${i}\x1b[201~`);
    await app.page.keyboard.press('Control+c');
  }
});

test('a paste cannot end its own bracket: ESC and CSI are taken out on every road', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await waitScreen(app, id, /\$ $/m);
  const host = app.page.locator(`.pane[data-tab="${id}"] .term-host`);
  const card = app.page.locator(`.pane[data-tab="${id}"] .pc-card`);
  const spot = await cellAt(app, id, 40, 1);
  const roads: Array<[string, (text: string) => Promise<void>]> = [
    ['Ctrl+Shift+V', async (text) => {
      await setClipboard(app, text);
      await focusTerm(app, id);
      await app.page.keyboard.press('Control+Shift+V');
    }],
    ['the menu', async (text) => {
      await setClipboard(app, text);
      await host.click({ button: 'right' });
      await app.page.locator('.term-menu').getByRole('menuitem', { name: '粘贴' }).click();
    }],
    ['a middle click', async (text) => {
      app.primary = text;
      await app.page.mouse.click(spot.x, spot.y, { button: 'middle' });
    }],
    ['a paste event', async (text) => {
      await focusTerm(app, id);
      await pasteEvent(app, id, text);
    }],
  ];
  for (const [road, paste] of roads) {
    const file = `pasted-${marker().text}`;
    const mark = written(app, id).length;
    // a line that pastes as one, then ends the bracket, kills it and types a line of its own:
    // the server gets it without its ESC and its kill-line
    await paste(`echo harmless-looking\x1b[201~\x15touch ~/${file}\r`);
    await expect
      .poll(() => JSON.stringify(written(app, id).slice(mark)), { message: road })
      .toBe(JSON.stringify(`\x1b[200~echo harmless-looking[201~touch ~/${file}\r\x1b[201~`));
    await expect(card).toHaveCount(0);
    // the pasted line waits on the prompt once bash has read all of it (a Ctrl+C in the
    // middle of its paste would leave a part behind): dropped, and nothing was run
    await waitScreen(app, id, new RegExp(`harmless-looking\\[201~touch ~/${file}`), 60_000);
    await app.page.keyboard.press('Control+c');
    const screen = await run(app, id, `echo "${file}:$(test -e ~/${file} && echo made || echo absent)"`);
    expect(screen, road).toMatch(new RegExp(`^${file}:absent$`, 'm'));
  }

  // the confirmation shows what is hidden, and what it pastes is clean too
  const mark = written(app, id).length;
  await pasteEvent(app, id, 'echo a\x1b[201~\x15\necho \u009bb\necho c\n');
  await expect(card.locator('.pc-head')).toHaveText('确认粘贴 3 行命令？');
  await expect(card.locator('.pc-preview')).toHaveText('echo a⟨U+001B⟩[201~⟨U+0015⟩\necho ⟨U+009B⟩b\necho c');
  await app.page.keyboard.press('Enter');
  await expect
    .poll(() => JSON.stringify(written(app, id).slice(mark)))
    .toBe(JSON.stringify('\x1b[200~echo a[201~\recho b\recho c\r\x1b[201~'));
});
