import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: string[] = [];
vi.mock('../client/bridge', () => ({
  appWindow: {
    startDragging: () => (calls.push('drag'), Promise.resolve()),
    internalToggleMaximize: () => (calls.push('toggle'), Promise.resolve()),
  },
}));

const { installDragRegions, DRAG_ATTR } = await import('./dragRegion');

describe('drag regions', () => {
  let region: HTMLElement;
  let button: HTMLElement;
  beforeEach(() => {
    calls.length = 0;
    document.body.innerHTML = '';
    region = document.createElement('div');
    region.setAttribute(DRAG_ATTR, '');
    button = document.createElement('button');
    region.appendChild(button);
    document.body.appendChild(region);
  });
  const at = (el: Element, type: string, init: MouseEventInit & { detail?: number } = {}) =>
    el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, screenX: 100, screenY: 100, ...init }));
  const click = (detail: number) => {
    at(region, 'mousedown', { button: 0, buttons: 1, detail });
    at(region, 'mouseup', { button: 0, buttons: 0, detail });
  };

  it('every double click toggles maximise, and clicks alone never hand the pointer to a move', () => {
    const stop = installDragRegions(document);
    for (let round = 0; round < 3; round++) {
      click(1);
      click(2);
    }
    expect(calls).toEqual(['toggle', 'toggle', 'toggle']);
    stop();
  });

  it('a press that moves past the threshold moves the window once; other buttons and children do not', () => {
    const stop = installDragRegions(document);
    at(region, 'mousedown', { button: 0, buttons: 1, detail: 1 });
    at(region, 'mousemove', { buttons: 1, screenX: 102, screenY: 101 });
    expect(calls).toEqual([]);
    at(region, 'mousemove', { buttons: 1, screenX: 110, screenY: 100 });
    at(region, 'mousemove', { buttons: 1, screenX: 130, screenY: 100 });
    expect(calls).toEqual(['drag']);
    at(region, 'mouseup', { button: 0 });

    at(region, 'mousedown', { button: 2, buttons: 2, detail: 1 });
    at(region, 'mousemove', { buttons: 2, screenX: 150, screenY: 100 });
    at(button, 'mousedown', { button: 0, buttons: 1, detail: 1 });
    at(button, 'mousemove', { buttons: 1, screenX: 190, screenY: 100 });
    // a move after the button was let go outside the page
    at(region, 'mousedown', { button: 0, buttons: 1, detail: 1 });
    at(region, 'mousemove', { buttons: 0, screenX: 150, screenY: 150 });
    expect(calls).toEqual(['drag']);
    stop();
    at(region, 'mousedown', { button: 0, buttons: 1, detail: 2 });
    expect(calls).toEqual(['drag']);
  });
});
