// The page's font stacks (the document's --ui and --mono) without the families this machine
// lacks, once the window has told the page which it has (`__pelkoFontFamilies`, a start
// script of the window). The text comes out the same, since a family that is not there is
// passed over anyway; but the web engine no longer looks each missing family up for every
// size and weight of the first screen, which was most of that screen's first layout.
// Called once by the application script, before its first render.

/** Generic families and keywords: never looked up by name, always kept. */
const GENERIC = new Set([
  'serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'math', 'emoji', 'fangsong',
  'system-ui', 'ui-serif', 'ui-sans-serif', 'ui-monospace', 'ui-rounded', '-apple-system',
]);

export const FONT_STACK_PROPERTIES = ['--ui', '--mono'] as const;

/** The names of a CSS font-family list, quotes taken off, in order. */
export function familyNames(stack: string): string[] {
  const names: string[] = [];
  let name = '';
  let quote: string | null = null;
  let quoted = false;
  const end = () => {
    const n = quoted ? name : name.trim().replace(/\s+/g, ' ');
    if (n) names.push(n);
    name = '';
    quoted = false;
  };
  for (let i = 0; i < stack.length; i++) {
    const c = stack[i];
    if (quote) {
      if (c === '\\' && i + 1 < stack.length) name += stack[++i];
      else if (c === quote) quote = null;
      else name += c;
    } else if (c === '"' || c === "'") {
      quote = c;
      quoted = true;
      name = '';
    } else if (c === ',') {
      end();
    } else if (!quoted) {
      name += c;
    }
  }
  end();
  return names;
}

const isGeneric = (name: string) => GENERIC.has(name.toLowerCase());
const cssName = (name: string) => (isGeneric(name) ? name : `"${name.replace(/["\\]/g, '\\$&')}"`);

/** The stack without the named families that are not installed (compared without case). */
export function pruneStack(stack: string, installed: ReadonlySet<string>): string {
  return familyNames(stack)
    .filter((n) => isGeneric(n) || installed.has(n.toLowerCase()))
    .map(cssName)
    .join(', ');
}

/** Sets the pruned stacks on the root element; without a list of families, changes nothing. */
export function pruneFontStacks(root: HTMLElement, families: readonly string[] | undefined): void {
  if (!Array.isArray(families) || families.length === 0) return;
  const installed = new Set(families.map((f) => String(f).toLowerCase()));
  const style = getComputedStyle(root);
  for (const prop of FONT_STACK_PROPERTIES) {
    const stack = style.getPropertyValue(prop).trim();
    if (!stack) continue;
    const pruned = pruneStack(stack, installed);
    if (pruned && pruned !== stack) root.style.setProperty(prop, pruned);
  }
}
