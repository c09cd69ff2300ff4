// Looking into and typing into the terminals of the page, for the terminal specs.
import { expect } from '@playwright/test';
import type { App } from '../support/harness';

/** Every line of a tab's terminal buffer (scrollback included), right-trimmed, joined by LF. */
export function screen(app: App, id: string): Promise<string> {
  return app.page.evaluate((tid) => {
    const term = (window as any).__termHandles.get(tid)?.term;
    if (!term) return '';
    const b = term.buffer.active;
    const out: string[] = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i)?.translateToString(true) ?? '');
    return out.join('\n');
  }, id);
}

/** Waits until the tab's terminal shows text matching `pattern`. */
export async function waitScreen(app: App, id: string, pattern: RegExp, timeout = 15_000): Promise<string> {
  let text = '';
  await expect
    .poll(async () => {
      text = await screen(app, id);
      return pattern.test(text);
    }, { timeout, message: `terminal text ${pattern}` })
    .toBe(true);
  return text;
}

/** Gives the tab's terminal the keyboard focus. */
export async function focusTerm(app: App, id: string): Promise<void> {
  await app.page.locator(`.pane[data-tab="${id}"] .xterm-helper-textarea`).focus();
}

/** Types a line into the terminal with real key presses and presses Enter. */
export async function typeLine(app: App, id: string, line: string): Promise<void> {
  await focusTerm(app, id);
  await app.page.keyboard.type(line);
  await app.page.keyboard.press('Enter');
}

/** A marker line unlikely to appear by chance, and a command that prints it. */
let n = 0;
export function marker(): { text: string; echo: string } {
  const text = `MARK${Date.now().toString(36)}${n++}`;
  // built from two halves so the echo of the typed command itself never matches
  return { text, echo: `echo ${text.slice(0, 4)}''${text.slice(4)}` };
}

/**
 * Waits until the tab's terminal shows text matching `pattern` (printed by a command the shell
 * ran) and the shell reads at its prompt again after it; returns the text. Drawn output is an
 * earlier sign: bash switches bracketed paste off (ESC[?2004l) as it takes a line and on again
 * (ESC[?2004h) as it reads the next one, and a paste the page makes in between goes in without
 * brackets. So the wait is for the terminal's own state, read with the text in one step: the
 * pattern drawn and bracketed paste on, which, as it was off from the line's Enter on, is the
 * switch that came after the output.
 */
export async function waitPromptAfter(app: App, id: string, pattern: RegExp, timeout = 15_000): Promise<string> {
  let text = '';
  await expect
    .poll(async () => {
      const seen = await app.page.evaluate((tid) => {
        const term = (window as any).__termHandles.get(tid)?.term;
        if (!term) return { text: '', reading: false };
        const b = term.buffer.active;
        const out: string[] = [];
        for (let i = 0; i < b.length; i++) out.push(b.getLine(i)?.translateToString(true) ?? '');
        return { text: out.join('\n'), reading: term.modes.bracketedPasteMode === true };
      }, id);
      text = seen.text;
      return pattern.test(text) && seen.reading;
    }, { timeout, message: `terminal text ${pattern}, then the shell's prompt with bracketed paste on` })
    .toBe(true);
  return text;
}

/** Runs a command and waits for the marker printed after it and the shell's next prompt. */
export async function run(app: App, id: string, command: string): Promise<string> {
  const m = marker();
  await typeLine(app, id, `${command}; ${m.echo}`);
  return waitPromptAfter(app, id, new RegExp(`^${m.text}$`, 'm'));
}

export function tab(app: App, id: string): Promise<any> {
  return app.page.evaluate((tid) => (window as any).__shell.getState().tabs.find((t: any) => t.id === tid), id);
}

/** The bytes the page sent to a session with `session_write`, as one text. */
export function written(app: App, id: string): string {
  return app
    .commands('session_write')
    .filter((c) => c.args.id === id)
    .map((c) => Buffer.from(c.args.bytes as number[]).toString('utf8'))
    .join('');
}
