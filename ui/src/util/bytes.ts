// Byte sizes as people read them: "0 B", "512 B", "1.5 KB", "2.25 MB", "1.00 GB".
const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function formatBytes(value: unknown): string {
  const n = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  if (n < KB) return `${Math.round(n)} B`;
  if (n < MB) return `${(n / KB).toFixed(1)} KB`;
  if (n < GB) return `${(n / MB).toFixed(2)} MB`;
  return `${(n / GB).toFixed(2)} GB`;
}
