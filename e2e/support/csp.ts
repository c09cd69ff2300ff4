// The content security policy the window serves the page document with: scripts only from
// the page's own origin (plus the hashes of its three script files), no inline script.
import { createHash } from 'node:crypto';

export function scriptHashes(files: Array<{ path: string; body: Buffer }>): string[] {
  return files
    .filter((f) => f.path.endsWith('.js'))
    .map((f) => `'sha256-${createHash('sha256').update(f.body).digest('base64')}'`);
}

export function policy(hashes: string[]): string {
  return [
    "default-src 'self'",
    "img-src 'self' data:",
    "style-src 'self' 'unsafe-inline'",
    ["script-src 'self'", ...hashes].join(' '),
    "connect-src 'self'",
  ].join('; ');
}
