// Command-line assistance in a real terminal tab against a real sshd: ghost text after the
// shell's echo, Tab and arrow-right acceptance, remote path completion, the history overlay,
// history recorded per server, and nothing recorded after a password prompt or inside a
// full-screen program (vim). Log highlighting on the normal and the alternate screen.
import type { Page } from '@playwright/test';
import { test, expect, type Sshd } from '../support/harness';
import type { App } from '../support/harness';
import { openTab } from '../support/session';
import { waitPromptAfter } from './terminal-helpers';

const debug = (app: App, id: string): Promise<Record<string, any>> =>
  app.page.evaluate((tid) => (window as any).__termProbes.get(tid).debug(), id);

async function focus(app: App, id: string) {
  await app.page.evaluate((tid) => (window as any).__shell.getState().setActive(tid), id);
  await expect(app.page.locator('.pane.is-active .xterm-helper-textarea')).toHaveCount(1);
  await app.page.evaluate((tid) => (window as any).__termHandles.get(tid).focus(), id);
}

function screen(app: App, id: string): Promise<string> {
  return app.page.evaluate((tid) => {
    const b = (window as any).__termHandles.get(tid).term.buffer.active;
    const out: string[] = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i)?.translateToString(true) ?? '');
    return out.join('\n');
  }, id);
}

const VIM = "vim -u NONE -N --cmd 'set t_RV= t_u7= t_RF= t_RB= t_RC= t_RS='";

async function waitScreen(app: App, id: string, re: RegExp) {
  try {
    await expect.poll(async () => re.test(await screen(app, id)), { message: `screen ${re}`, timeout: 15_000 }).toBe(true);
  } catch (e) {
    console.log('SCREEN>>>\n' + (await screen(app, id)).replace(/\n+$/, '') + '\n<<<');
    throw e;
  }
}

let marks = 0;
/** Types a command with real key presses, presses Enter and waits for it to finish. */
async function run(app: App, id: string, command: string) {
  await focus(app, id);
  await app.page.keyboard.type(command);
  await app.page.keyboard.press('Enter');
  const m = `DONE${Date.now().toString(36)}${marks++}`;
  // a marker typed as a separate command that is not recorded (leading space)
  await app.page.keyboard.type(` echo ${m.slice(0, 4)}''${m.slice(4)}`);
  await app.page.keyboard.press('Enter');
  // the marker drawn is not yet the prompt after it: a paste made before bash reads again goes
  // in without brackets
  await waitPromptAfter(app, id, new RegExp(`^${m}$`, 'm'));
}

/** Waits for the shell's prompt: drawn, and bracketed paste on (bash reads a line again). */
async function waitPrompt(app: App, id: string) {
  await waitPromptAfter(app, id, /[$#] $/m);
}

function scopeOf(sshd: Sshd, user = sshd.pwUser) {
  return `${user}@${sshd.host}:${sshd.port}`;
}

function stored(app: App, scope: string): Promise<string[]> {
  return app.page.evaluate(
    async (s) => ((await (window as any).__api.historyList(s, 300)) as { cmd: string }[]).map((e) => e.cmd),
    scope,
  );
}

const written = (app: App, id: string) =>
  app
    .commands('session_write')
    .filter((c) => c.args.id === id)
    .map((c) => Buffer.from(c.args.bytes as number[]).toString('utf8'))
    .join('');

async function ghostPlacement(page: Page, id: string) {
  return page.evaluate((tid) => {
    const term = (window as any).__termHandles.get(tid).term;
    const el = term.element.querySelector('.cmp-ghost') as HTMLElement | null;
    const scr = term.element.querySelector('.xterm-screen') as HTMLElement;
    const cellW = scr.getBoundingClientRect().width / term.cols;
    return {
      text: el?.textContent ?? null,
      shown: !!el && el.style.display !== 'none',
      offBy: el ? Math.abs(parseFloat(el.style.left) - term.buffer.active.cursorX * cellW) : -1,
    };
  }, id);
}

test.describe('completion in a terminal', () => {
  test('ghost text sits after the echo; Tab and arrow right type it', async ({ app, sshd }) => {
    await app.open();
    const id = await openTab(app, sshd);
    await waitPrompt(app, id);
    await focus(app, id);
    await app.page.keyboard.type('sys');
    await expect.poll(async () => (await debug(app, id)).ghost).toBe('temctl');
    await expect.poll(() => ghostPlacement(app.page, id)).toEqual({ text: 'temctl', shown: true, offBy: expect.any(Number) });
    await expect.poll(async () => (await ghostPlacement(app.page, id)).offBy).toBeLessThan(0.5);
    await waitScreen(app, id, /sys$/m);

    await app.page.keyboard.press('Tab');
    await expect.poll(async () => (await debug(app, id)).line).toBe('systemctl');
    await waitScreen(app, id, /systemctl$/m);
    expect(written(app, id)).toContain('systemctl'.slice(3));
    await app.page.keyboard.press('Control+U');

    await app.page.keyboard.type('journa');
    await expect.poll(async () => (await debug(app, id)).ghost).toBe('lctl');
    await app.page.keyboard.press('ArrowRight');
    await expect.poll(async () => (await debug(app, id)).line).toBe('journalctl');
    await waitScreen(app, id, /journalctl$/m);
    expect((await ghostPlacement(app.page, id)).shown).toBe(false);
    await app.page.keyboard.press('Control+C');
  });

  test('Tab on a path asks the server and accepts a folder', async ({ app, sshd }) => {
    await app.open();
    const id = await openTab(app, sshd);
    await waitPrompt(app, id);
    await focus(app, id);
    await app.page.keyboard.type('cd /et');
    await app.page.keyboard.press('Tab');
    const row = app.page.locator('.cmp-float .cmp-item', { hasText: '/etc/' });
    await expect(row).toBeVisible();
    await expect(row.locator('.cmp-kind')).toHaveText('路径');
    await app.page.keyboard.press('Enter');
    await expect.poll(async () => (await debug(app, id)).line).toBe('cd /etc/');
    await waitScreen(app, id, /cd \/etc\/$/m);
    expect(written(app, id)).toContain('\x7f'.repeat(3) + '/etc/');
    await app.page.keyboard.press('Control+C');
  });

  test('near the bottom of the pane the overlay opens right above the cursor row', async ({ app, sshd }) => {
    await app.open();
    const id = await openTab(app, sshd);
    await waitPrompt(app, id);
    // fill the screen so that the prompt sits on the last row
    await run(app, id, 'seq 1 100');
    await app.page.keyboard.type('cd /et');
    await app.page.keyboard.press('Tab');
    const box = app.page.locator('.cmp-float');
    await expect(box.locator('.cmp-item', { hasText: '/etc/' })).toBeVisible();
    await expect(box.locator('.cmp-loading')).toHaveCount(0);
    if (process.env.PELKO_SHOTS) await app.page.screenshot({ path: `${process.env.PELKO_SHOTS}/completion-above.png` });
    const place = () =>
      app.page.evaluate((tid) => {
        const term = (window as any).__termHandles.get(tid).term;
        const scr = term.element.querySelector('.xterm-screen').getBoundingClientRect();
        const cellH = scr.height / term.rows;
        const b = document.querySelector('.cmp-float')!.getBoundingClientRect();
        return {
          lastRow: term.buffer.active.cursorY === term.rows - 1,
          gap: Math.round((scr.top + term.buffer.active.cursorY * cellH - b.bottom) * 10) / 10,
          height: b.height,
        };
      }, id);
    // a short list: its bottom edge sits 6 px over the cursor row, whatever its height
    await expect.poll(async () => (await place()).gap).toBeCloseTo(6, 0);
    const p = await place();
    expect(p.lastRow).toBe(true);
    expect(p.height).toBeLessThan(200);
    await app.page.keyboard.press('Escape');
    await app.page.keyboard.press('Control+C');
  });

  test('history overlay: Ctrl+R filters, Enter types without running', async ({ app, sshd }) => {
    await app.open();
    const id = await openTab(app, sshd);
    await waitPrompt(app, id);
    await run(app, id, 'echo alpha-one');
    await run(app, id, 'echo beta-two');
    await app.page.keyboard.press('Control+R');
    const box = app.page.locator('.cmp-float');
    await expect(box.locator('.cmp-head')).toContainText('历史搜索');
    await expect(box.locator('.cmp-item').first()).toContainText('echo beta-two');
    await app.page.keyboard.type('alp');
    await expect(box.locator('.cmp-item')).toHaveCount(1);
    await expect(box.locator('.cmp-query')).toHaveText('alp');
    await app.page.keyboard.press('Enter');
    await expect(box).toHaveCount(0);
    await expect.poll(async () => (await debug(app, id)).line).toBe('echo alpha-one');
    await waitScreen(app, id, /echo alpha-one$/m);
    await app.page.keyboard.press('Enter');
    await waitScreen(app, id, /^alpha-one$/m);
    await expect
      .poll(() => app.page.evaluate((s) => (window as any).__history.getState().entries(s)[0], scopeOf(sshd)))
      .toMatchObject({ cmd: 'echo alpha-one', count: 2 });
  });

  test('history is kept per server; a password answer and vim keys are not recorded', async ({ app, sshd }) => {
    await app.open();
    const a = await openTab(app, sshd);
    const b = await openTab(app, sshd, { keyPath: sshd.keyPath('id_ed25519') });
    await waitPrompt(app, a);
    await waitPrompt(app, b);
    await run(app, a, 'echo on-a');
    await run(app, b, 'echo on-b');

    // a password typed at a prompt that arrives as output
    await focus(app, a);
    await app.page.keyboard.type('read -s -p "Secret: " v; read -s -p "[sudo] pass""word for x: " pw; echo got-$pw');
    await app.page.keyboard.press('Enter');
    // Typed once the prompt shows, as a user would: keys typed ahead of a program that is
    // still setting up the terminal may be dropped by the terminal itself.
    await waitScreen(app, a, /Secret: $/m);
    await app.page.keyboard.type('not-a-prompt');
    await app.page.keyboard.press('Enter');
    await waitScreen(app, a, /password for x: $/m);
    await expect.poll(async () => (await debug(app, a)).secret).toBe(true);
    await app.page.keyboard.type('hunter2sys');
    expect((await debug(app, a)).ghost).toBeNull();
    await app.page.keyboard.press('Tab');
    await app.page.keyboard.press('Enter');
    await waitScreen(app, a, /got-hunter2sys/);

    // keys typed inside vim
    await focus(app, a);
    // Without vim's questions to the terminal (version, cursor position, colours): an
    // answer still on its way when vim has quit would land on the shell's command line.
    await app.page.keyboard.type(VIM);
    await app.page.keyboard.press('Enter');
    await expect
      .poll(() => app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.buffer.active.type, a))
      .toBe('alternate');
    await app.page.keyboard.type('isys');
    expect((await debug(app, a)).ghost).toBeNull();
    await app.page.keyboard.press('Escape');
    await app.page.keyboard.type(':q!');
    await app.page.keyboard.press('Enter');
    await expect
      .poll(() => app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.buffer.active.type, a))
      .toBe('normal');
    await waitPrompt(app, a);
    await run(app, a, 'echo after-vim');

    await expect.poll(() => stored(app, scopeOf(sshd))).toContain('echo after-vim');
    const onA = await stored(app, scopeOf(sshd));
    expect(onA).toEqual(expect.arrayContaining(['echo on-a', VIM, 'echo after-vim']));
    // the answer at "Secret: " was typed with echo off: not recorded though no prompt was seen
    expect(onA.join('\n')).not.toMatch(/hunter2|not-a-prompt|on-b|:q!|isys|DONE/);
    const onB = await stored(app, scopeOf(sshd, sshd.keyUser));
    expect(onB).toEqual(['echo on-b']);
    // nothing typed under the prompt went out for completion
    const asked = app.commands('session_complete_remote').map((c) => String(c.args.line));
    expect(asked.join('\n')).not.toContain('hunter2');
  });

  test('a secret typed with echo off is neither recorded nor suggested, nor a paste of several lines', async ({ app, sshd }) => {
    await app.open();
    const id = await openTab(app, sshd);
    await waitPrompt(app, id);
    const prompts = [
      "Enter passphrase for key '/home/alice/.ssh/id_ed25519': ",
      "Password for 'https://alice@git.example.com': ",
      'Enter pass phrase for /etc/ssl/private/server.key:',
      "Enter PIN for 'PIV Card Holder pin (PIV_II)': ",
      'Verification code: ',
      'Password: ',
      // a prompt the detector does not know: the missing echo alone keeps the answer out
      'Vault word: ',
    ];
    for (const [i, p] of prompts.entries()) {
      const secret = `hunter${i}q`;
      await focus(app, id);
      await app.page.keyboard.type(`read -s -p $'${p.replace(/'/g, "\\'")}' x; echo "got-$x-"`);
      await app.page.keyboard.press('Enter');
      await waitScreen(app, id, new RegExp(`${p.trimEnd().replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')} ?$`, 'm'));
      await app.page.keyboard.type(secret);
      await app.page.keyboard.press('Enter');
      await waitScreen(app, id, new RegExp(`got-${secret}-$`, 'm'));
      await waitPrompt(app, id);
    }
    await run(app, id, 'echo visible-one');
    await expect.poll(() => stored(app, scopeOf(sshd))).toContain('echo visible-one');

    // several lines pasted at the prompt, and into a program reading them
    const term = (text: string) =>
      app.page.evaluate(([tid, t]) => (window as any).__termHandles.get(tid).term.paste(t), [id, text] as const);
    await focus(app, id);
    await term('echo pasted-one\necho pasted-two\n');
    // the shell runs a bracketed paste once Enter is pressed
    await app.page.keyboard.press('Enter');
    await waitScreen(app, id, /^pasted-two$/m);
    await waitPrompt(app, id);
    await app.page.keyboard.type('cat > /dev/null');
    await app.page.keyboard.press('Enter');
    // the shell has handed the terminal to cat once it no longer asks for bracketed pastes
    await expect
      .poll(() => app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.modes.bracketedPasteMode, id))
      .toBe(false);
    await term('pasted line a\npasted line b\npasted line c');
    await waitScreen(app, id, /^pasted line c$/m);
    await app.page.keyboard.press('Enter');
    await app.page.keyboard.press('Control+D');
    await waitPrompt(app, id);
    await run(app, id, 'echo visible-two');
    await expect.poll(() => stored(app, scopeOf(sshd))).toContain('echo visible-two');

    const kept = await stored(app, scopeOf(sshd));
    expect(kept.join('\n')).not.toMatch(/hunter|pasted/);
    expect(kept).toEqual(expect.arrayContaining(['cat > /dev/null', 'echo visible-one', 'echo visible-two']));
    // typing a secret's first letters draws nothing of it
    await focus(app, id);
    await app.page.keyboard.type('hun');
    await expect.poll(async () => (await debug(app, id)).line).toBe('hun');
    expect(String((await debug(app, id)).ghost ?? '')).not.toMatch(/^ter/);
    await app.page.keyboard.press('Control+U');
  });

  test('the page keeps exactly the commands the store kept', async ({ app }) => {
    await app.open();
    const scope = 'pelko@127.0.0.1:2201';
    const commands = [
      'mysql -uroot -p',
      'export API_KEY=x',
      "curl -H 'Authorization: Bearer x' https://a",
      ' ls',
      '   ',
      '\tuptime',
      // 4098 bytes in UTF-8, 1366 units in UTF-16
      '中'.repeat(1366),
      'x'.repeat(4096),
      'y'.repeat(4097),
      'systemctl status nginx',
    ];
    const cached = await app.page.evaluate(
      async ([s, cmds]) => {
        const history = (window as any).__history.getState();
        for (const cmd of cmds) await history.add(s, cmd);
        return ((window as any).__history.getState().entries(s) as { cmd: string }[]).map((e) => e.cmd);
      },
      [scope, commands] as const,
    );
    const kept = await stored(app, scope);
    expect([...cached].sort()).toEqual([...kept].sort());
    // the store keeps some and refuses the long one
    expect(kept).toContain('systemctl status nginx');
    expect(kept).not.toContain('中'.repeat(1366));
  });

  test('log lines are coloured on the normal screen, never on the alternate one', async ({ app, sshd }) => {
    await app.open();
    const id = await openTab(app, sshd);
    await waitPrompt(app, id);
    await focus(app, id);
    await app.page.keyboard.type("printf 'ERROR x\\n'; printf '\\033[?1049hERROR y\\n'; sleep 0.3; printf 'ERROR z\\n'");
    await app.page.keyboard.press('Enter');
    await waitScreen(app, id, /^ERROR z$/m);
    const cell = (text: string) =>
      app.page.evaluate(
        ([tid, t]) => {
          const b = (window as any).__termHandles.get(tid).term.buffer.active;
          for (let i = b.length - 1; i >= 0; i--) {
            const line = b.getLine(i);
            if (line?.translateToString(true) === t) {
              const c = line.getCell(0);
              return { plain: !!c.isFgDefault(), fg: c.getFgColor(), bold: !!c.isBold() };
            }
          }
          return null;
        },
        [id, text] as const,
      );
    await expect.poll(() => cell('ERROR z')).toMatchObject({ plain: true, bold: false });
    expect(await cell('ERROR y')).toMatchObject({ plain: true, bold: false });
    await app.page.keyboard.type("printf '\\033[?1049l'");
    await app.page.keyboard.press('Enter');
    await expect
      .poll(() => app.page.evaluate((tid) => (window as any).__termHandles.get(tid).term.buffer.active.type, id))
      .toBe('normal');
    await expect.poll(() => cell('ERROR x')).toMatchObject({ plain: false });
    const x = await cell('ERROR x');
    expect([210, 160]).toContain(x!.fg);
    expect(x!.bold).toBe(true);
  });
});
