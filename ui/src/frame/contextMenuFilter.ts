// Keeps the browser's own context menu away from the page, except over text fields, the
// terminal (which opens its own menu) and the page's own menus.

const ALLOWED = 'input, textarea, .term-host, .ctx-menu';

function isTextInput(el: Element): boolean {
  if (el.tagName === 'TEXTAREA') return true;
  if (el.tagName !== 'INPUT') return false;
  const type = (el as HTMLInputElement).type;
  return !['button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset', 'image'].includes(type);
}

export function allowsNativeMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  for (let el: Element | null = target.closest(ALLOWED); el; el = el.parentElement?.closest(ALLOWED) ?? null) {
    if (el.classList.contains('term-host') || el.classList.contains('ctx-menu') || isTextInput(el)) return true;
  }
  return false;
}

export function installContextMenuFilter(doc: Document = document): () => void {
  const onMenu = (e: Event) => {
    if (!allowsNativeMenu(e.target)) e.preventDefault();
  };
  doc.addEventListener('contextmenu', onMenu);
  return () => doc.removeEventListener('contextmenu', onMenu);
}
