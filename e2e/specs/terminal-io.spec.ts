// The terminal pane against the real back end and a real sshd: typing and output, the
// remote size following the pane, output split anywhere, the working folder (OSC 7) and
// the status bar of a live session; a hyperlink the server writes is copied on a Ctrl+click,
// never opened.
import { test, expect, ORIGIN } from '../support/harness';
import { openTab } from '../support/session';
import { run, tab, typeLine, waitScreen } from './terminal-helpers';

test('typed keys reach the shell and its output is drawn', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await typeLine(app, id, 'echo $((6*7))');
  await waitScreen(app, id, /^42$/m);
  // the status bar shows the live session
  const bar = app.page.locator('.statusbar');
  await expect(bar.locator('.st-state')).toHaveText('已连接');
  await expect(bar.locator('.st-addr')).toHaveText(`${sshd.pwUser}@${sshd.host}:${sshd.port}`);
  const t = await tab(app, id);
  await expect(bar.locator('.st-size')).toHaveText(`${t.cols}x${t.rows}`);
  await expect(bar.locator('.st-time')).toHaveText(/^\d+s$/);
  await expect(bar.locator('.st-key')).toHaveText('新主机指纹已记录');
  await expect(bar.locator('.st-key')).toHaveAttribute('title', `首次连接，已记录指纹\n${sshd.fingerprint}`);
  await expect(bar.locator('.st-count')).toHaveText('1 会话');
});

test('the remote terminal size follows the pane', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  const size = async () => {
    const t = await tab(app, id);
    return `${t.rows} ${t.cols}`;
  };
  const first = await size();
  await waitScreen(app, id, /\$ $/m);
  let text = await run(app, id, 'stty size');
  expect(text).toContain(`\n${first}\n`);
  await app.page.setViewportSize({ width: 1000, height: 600 });
  await expect.poll(size).not.toBe(first);
  const second = await size();
  // the resize reaches the shell's terminal: stty reports the pane's new size
  await expect
    .poll(async () => {
      text = await run(app, id, 'stty size');
      return text.includes(`\n${second}\n`);
    })
    .toBe(true);
  const resizes = app.commands('session_resize').filter((c) => c.args.id === id);
  const last = resizes.at(-1)!.args;
  expect(`${last.rows} ${last.cols}`).toBe(second);
});

test('output split inside a character or an escape sequence is drawn whole', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await waitScreen(app, id, /\$ $/m);
  // Each printf is flushed on its own: the pause lets the back end send what it has.
  await typeLine(app, id, "printf 'A\\344\\270'; sleep 0.4; printf '\\255B\\n'");
  await waitScreen(app, id, /^A中B$/m);
  await typeLine(app, id, "printf '\\033[3'; sleep 0.4; printf '1mRED\\033[0m\\n'");
  const text = await waitScreen(app, id, /^RED$/m);
  expect(text).not.toContain('[31m');
  const red = await app.page.evaluate((tid) => {
    const b = (window as any).__termHandles.get(tid).term.buffer.active;
    for (let y = 0; y < b.length; y++) {
      const line = b.getLine(y);
      if (line.translateToString(true) === 'RED') return line.getCell(0).getFgColor();
    }
    return -1;
  }, id);
  expect(red).toBe(1);
  // a window title cut in two, holding words the highlighter would colour in plain text
  await typeLine(app, id, "printf '\\033]0;job ERROR 10.0.0.1'; sleep 0.4; printf ' 2024-01-01\\007TITLED\\n'");
  await waitScreen(app, id, /^TITLED$/m);
  expect(app.pageErrors).toEqual([]);
});

test('the shell reports its working folder (OSC 7)', async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await run(app, id, "printf '\\033]7;file://web01/tmp/a%%20b\\007'");
  await expect.poll(async () => (await tab(app, id)).cwd).toBe('/tmp/a b');
  await run(app, id, "printf '\\033]7;http://web01/etc\\007'; printf '\\033]7;file://web01\\007'");
  expect((await tab(app, id)).cwd).toBe('/tmp/a b');
});

test('a hyperlink the server writes (OSC 8) is copied on a Ctrl+click only, never opened', async ({ app, sshd, context }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
  await app.open();
  const id = await openTab(app, sshd);
  const url = 'https://example.test/osc8/path?q=1';
  const opened: string[] = [];
  app.page.on('dialog', (d) => {
    opened.push(`dialog: ${d.message()}`);
    d.dismiss().catch(() => undefined);
  });
  context.on('page', (p) => opened.push(`page: ${p.url()}`));
  await app.page.evaluate(() => navigator.clipboard.writeText('before'));
  await run(app, id, `printf '\\033]8;;${url}\\033\\\\OSC8-LINK-TEXT\\033]8;;\\033\\\\\\n'`);
  // the middle of the link's text on the screen
  const at = await app.page.evaluate((tid) => {
    const term = (window as any).__termHandles.get(tid).term;
    const b = term.buffer.active;
    for (let y = b.length - 1; y >= 0; y--) {
      const x = b.getLine(y).translateToString(true).indexOf('OSC8-LINK-TEXT');
      if (x !== 0) continue;
      const r = term.element.querySelector('.xterm-screen').getBoundingClientRect();
      const cw = r.width / term.cols;
      const ch = r.height / term.rows;
      return { x: r.left + (x + 7) * cw, y: r.top + (y - b.viewportY + 0.5) * ch, cw };
    }
    return null;
  }, id);
  expect(at).not.toBeNull();
  await app.page.mouse.move(at!.x - 20, at!.y);
  await app.page.mouse.move(at!.x, at!.y, { steps: 4 });
  // the widget shows the link under the pointer before it takes a click
  await expect(app.page.locator(`.pane[data-tab="${id}"] .xterm-screen`)).toHaveClass(/xterm-cursor-pointer/);
  const copies = () =>
    app.commands('plugin:clipboard-manager|write_text').filter((c) => c.args.kind !== 'primary').map((c) => c.args.text);
  const termFocused = () =>
    app.page.evaluate((tid) => document.activeElement === (window as any).__termHandles.get(tid).term.textarea, id);
  // A plain click on the link (whose address the user does not see) is an ordinary click:
  // it leaves the clipboard alone and gives the terminal the focus, and so does a drag
  // across the link, which selects its text.
  expect(await termFocused()).toBe(true);
  await app.page.mouse.click(at!.x, at!.y);
  await app.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  expect(await termFocused()).toBe(false);
  await app.page.mouse.click(at!.x, at!.y);
  await expect.poll(termFocused).toBe(true);
  // from the link's second cell to its twelfth
  await app.page.mouse.move(at!.x - 5.5 * at!.cw, at!.y);
  await app.page.mouse.down();
  await app.page.mouse.move(at!.x + 4.5 * at!.cw, at!.y, { steps: 6 });
  await app.page.mouse.up();
  await expect
    .poll(() => app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.getSelection(), id))
    .toMatch(/8-LINK/);
  // with Ctrl held the click copies the address: the one copy made
  await app.page.keyboard.down('Control');
  await app.page.mouse.click(at!.x, at!.y);
  await app.page.keyboard.up('Control');
  await expect.poll(() => app.page.evaluate(() => navigator.clipboard.readText())).toBe(url);
  expect(copies()).toEqual([url]);
  expect(opened).toEqual([]);
});

test("a typed key's echo is parsed as soon as the highlighter lets it go", async ({ app, sshd }) => {
  await app.open();
  const id = await openTab(app, sshd);
  await run(app, id, 'true');
  // the prompt is drawn: nothing is held or waiting
  await expect
    .poll(() =>
      app.page.evaluate((tid) => {
        const b = (window as any).__termHandles.get(tid).term.buffer.active;
        return b.getLine(b.baseY + b.cursorY).translateToString(false).slice(0, b.cursorX);
      }, id),
    )
    .toMatch(/\$ $/);
  // Every write into the widget, and whether the widget parsed it within the call (its
  // quick path for the first output after a keystroke) or in a later task.
  await app.page.evaluate((tid) => {
    const term = (window as any).__termHandles.get(tid).term;
    const log: Array<{ text: string; now: boolean }> = [];
    (window as any).__writes = log;
    let inside = false;
    let parsed = false;
    term.onWriteParsed(() => {
      if (inside) parsed = true;
    });
    const write = term.write.bind(term);
    term.write = (data: string, cb?: () => void) => {
      inside = true;
      parsed = false;
      write(data, cb);
      inside = false;
      log.push({ text: String(data), now: parsed });
    };
  }, id);
  await app.page.keyboard.type('x');
  await waitScreen(app, id, /\$ x$/m);
  const writes: Array<{ text: string; now: boolean }> = await app.page.evaluate(() => (window as any).__writes);
  const echo = writes.filter((w) => w.text.includes('x'));
  expect(echo.length).toBeGreaterThan(0);
  expect(writes[0]).toEqual({ text: echo[0].text, now: true });
  await app.page.keyboard.press('Control+U');
});
