// Texts of the status bar: connected time, short OS name and memory use.

/** The time since a connection, as 42s, 5m07s or 2h05m. */
export function formatElapsed(connectedAt: number | undefined, now: number): string {
  const s = connectedAt === undefined ? 0 : Math.max(0, Math.floor((now - connectedAt) / 1000));
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  const two = (n: number) => String(n).padStart(2, '0');
  if (m < 60) return `${m}m${two(s % 60)}s`;
  return `${Math.floor(m / 60)}h${two(m % 60)}m`;
}

/** "Ubuntu 22.04.3 LTS" → "Ubuntu 22.04"; nothing usable → "Linux". */
export function shortOsName(os: string | null | undefined): string {
  const words = String(os ?? '')
    .split(/\s+/)
    .filter((w) => w !== '' && w.toUpperCase() !== 'LTS' && !/^\(.*\)$/.test(w));
  const name = words.slice(0, 2).join(' ') || 'Linux';
  return name.replace(/(\d+)\.(\d+)\.\d+/, '$1.$2');
}

/** Memory in use as a whole percentage, or null when it cannot be known. */
export function memoryUse(totalKb: number | null | undefined, availKb: number | null | undefined): number | null {
  if (typeof totalKb !== 'number' || typeof availKb !== 'number' || !Number.isFinite(totalKb) || !Number.isFinite(availKb)) {
    return null;
  }
  if (totalKb <= 0) return null;
  return Math.round(((totalKb - availKb) / totalKb) * 100);
}
