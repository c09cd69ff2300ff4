// Reads an address typed as "user@host:port" into the parts the connection dialog starts
// with. IPv6 addresses are taken in brackets ("[::1]:2222", "user@[fe80::1]") or bare
// ("fe80::1"): a bare address with more than one colon is all host, never host and port.
import { useShell } from '../state/shell';

export interface QuickTarget {
  host: string;
  user: string;
  port: number;
  group: string;
}

const DEFAULT_USER = 'root';
const DEFAULT_PORT = 22;

/** The port a text names, or null unless it is a whole number from 1 to 65535. */
export function portOf(text: string): number | null {
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : null;
}

function splitHostPort(rest: string): { host: string; port: number } {
  if (rest.startsWith('[')) {
    const close = rest.indexOf(']');
    const inside = close > 1 ? rest.slice(1, close) : '';
    const after = close > 1 ? rest.slice(close + 1) : null;
    if (inside && after === '') return { host: inside, port: DEFAULT_PORT };
    if (inside && after !== null && after.startsWith(':')) {
      const port = portOf(after.slice(1));
      if (port !== null) return { host: inside, port };
    }
    return { host: rest, port: DEFAULT_PORT };
  }
  const colon = rest.lastIndexOf(':');
  // A second colon means a bare IPv6 address: its last group is not a port.
  if (colon >= 1 && rest.indexOf(':') === colon) {
    const port = portOf(rest.slice(colon + 1));
    if (port !== null) return { host: rest.slice(0, colon), port };
  }
  return { host: rest, port: DEFAULT_PORT };
}

/** The dialog preset of a quick-connect text, or null when the trimmed text is empty. */
export function parseQuickConnect(text: string): QuickTarget | null {
  const t = text.trim();
  if (!t) return null;
  let user = DEFAULT_USER;
  let rest = t;
  const at = t.indexOf('@');
  if (at >= 1) {
    user = t.slice(0, at);
    rest = t.slice(at + 1);
  }
  const { host, port } = splitHostPort(rest);
  return { host, user, port, group: '' };
}

/** Opens the connection dialog prefilled from a quick-connect text; nothing connects yet. */
export function quickConnect(text: string): void {
  const target = parseQuickConnect(text);
  if (target) useShell.getState().openDialog(target);
}
