import { test, expect } from '../support/harness';

test('the browser menu appears only over text fields, terminals and the page menus', async ({ app, page }) => {
  await app.open();
  await page.evaluate(() => {
    const add = (html: string) => {
      const d = document.createElement('div');
      d.innerHTML = html;
      document.querySelector('.start')!.appendChild(d.firstElementChild!);
    };
    add('<input id="p-input" type="text">');
    add('<input id="p-check" type="checkbox">');
    add('<textarea id="p-area"></textarea>');
    add('<div class="term-host"><span id="p-term">x</span></div>');
    add('<div class="ctx-menu"><span id="p-menu">x</span></div>');
  });
  const cases: Array<[string, boolean]> = [
    ['.tb-drag', true],
    ['.brand-name', true],
    ['.sidebar', true],
    ['.statusbar', true],
    ['#p-check', true],
    ['#p-input', false],
    ['#p-area', false],
    ['#p-term', false],
    ['#p-menu', false],
  ];
  const results = await page.evaluate((cases) =>
    cases.map(([sel]) => {
      const el = document.querySelector(sel as string)!;
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
      return [sel, !el.dispatchEvent(e)];
    }), cases);
  expect(results).toEqual(cases);
});
