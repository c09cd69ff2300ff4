// Texts of the system summary: memory and disk sizes, uptime, processor name, the system
// badge (code and colour) and the login shell's name. Pure functions, shared with the
// status bar's system chip.

/** Sizes given in KiB: "16G", "7.6G", "512M" (never less than "1M"). */
export function kibText(kib: number): string {
  const g = kib / 1024 / 1024;
  if (g >= 10) return `${Math.round(g)}G`;
  if (g >= 1) return `${g.toFixed(1)}G`;
  return `${Math.max(1, Math.round(kib / 1024))}M`;
}

/** "1 天 1 小时", "1 小时 1 分", "0 分钟"; "—" when unknown. */
export function uptimeText(secs: number | null | undefined): string {
  if (secs === null || secs === undefined || !Number.isFinite(secs)) return '—';
  const d = Math.floor(secs / 86400);
  const h = Math.floor((secs % 86400) / 3600);
  const m = Math.floor((secs % 3600) / 60);
  if (d > 0) return `${d} 天 ${h} 小时`;
  if (h > 0) return `${h} 小时 ${m} 分`;
  return `${m} 分钟`;
}

const CPU_MAX = 26;

/** The processor model without trademarks, clock suffix and a trailing "Processor". */
export function cleanCpuModel(model: string): string {
  let s = model.replace(/\((?:R|TM)\)/gi, '');
  s = s.replace(/\s*CPU\s*@.*$/is, '');
  s = s.replace(/\s*Processor\s*$/i, '');
  s = s.replace(/\s+/g, ' ').trim();
  const chars = Array.from(s);
  return chars.length > CPU_MAX ? chars.slice(0, CPU_MAX).join('') + '…' : s;
}

/** "Intel Core i7-8700 ×12", "4 核", or "—". */
export function cpuText(model: string | null | undefined, cores: number | null | undefined): string {
  const hasCores = typeof cores === 'number' && cores !== 0;
  if (model) return cleanCpuModel(model) + (hasCores ? ` ×${cores}` : '');
  if (hasCores) return `${cores} 核`;
  return '—';
}

interface OsRow {
  code: string;
  codeWords: string[];
  color?: string;
  colorWords?: string[];
}

const OS_ROWS: OsRow[] = [
  { code: 'UB', codeWords: ['ubuntu'], color: '#e95420', colorWords: ['ubuntu'] },
  { code: 'DB', codeWords: ['debian'], color: '#d70a53', colorWords: ['debian'] },
  { code: 'CT', codeWords: ['centos'], color: '#932279', colorWords: ['centos'] },
  { code: 'RH', codeWords: ['rhel', 'redhat', 'rocky', 'alma'], color: '#ee0000', colorWords: ['rhel', 'redhat', 'rocky'] },
  { code: 'FD', codeWords: ['fedora'], color: '#3c6eb4', colorWords: ['fedora'] },
  { code: 'AL', codeWords: ['alpine'], color: '#0d597f', colorWords: ['alpine'] },
  { code: 'AR', codeWords: ['arch'], color: '#1793d1', colorWords: ['arch'] },
  { code: 'SU', codeWords: ['suse', 'opensuse'], color: '#30ba78', colorWords: ['suse'] },
  { code: 'OS', codeWords: ['macos', 'darwin'], color: '#6e6e73', colorWords: ['macos', 'darwin'] },
  { code: 'AM', codeWords: ['amzn', 'amazon'] },
  { code: 'CN', codeWords: ['opencloud', 'anolis', 'openeuler'] },
];

/** Two-letter badge text of a remote system by its `osId`. */
export function osCode(osId: string | null | undefined): string {
  const id = (osId ?? '').toLowerCase();
  return OS_ROWS.find((r) => r.codeWords.some((w) => id.includes(w)))?.code ?? 'LX';
}

/** Badge colour of a remote system by its `osId`. */
export function osColor(osId: string | null | undefined): string {
  const id = (osId ?? '').toLowerCase();
  return OS_ROWS.find((r) => r.colorWords?.some((w) => id.includes(w)))?.color ?? '#5b6b7f';
}

/** The login shell's own name: the text after its last "/". */
export function shellName(shell: string): string {
  const i = shell.lastIndexOf('/');
  return i < 0 ? shell : shell.slice(i + 1);
}

/** Share of a bar: used of total in percent, at most 100; null when either is unknown. */
export function usage(used: number | null | undefined, total: number | null | undefined): number | null {
  if (typeof used !== 'number' || typeof total !== 'number' || !(total > 0)) return null;
  return Math.min(100, (used / total) * 100);
}

/** Colour level of a usage bar in percent. */
export function usageTone(pct: number): 'danger' | 'warn' | 'accent' {
  if (pct > 90) return 'danger';
  if (pct > 75) return 'warn';
  return 'accent';
}

/** One load average cell: fill height in percent and colour level. */
export function loadCell(value: number, cores: number | null | undefined): { fill: number; tone: 'danger' | 'warn' | 'ok' } {
  const div = typeof cores === 'number' && cores !== 0 ? cores : 1;
  const r = Math.min(1, value / div);
  return { fill: Math.max(14, r * 100), tone: r > 0.9 ? 'danger' : r > 0.6 ? 'warn' : 'ok' };
}
