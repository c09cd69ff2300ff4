// Texts of the pane's connection feedback.
import type { TabStatus } from '../state/shell';

/** The failure line written into the terminal: red "✕ " and the text, each line from the left edge. */
export function errorLine(error: string): string {
  return `\r\n\x1b[38;5;210m✕ ${error.replace(/\r\n|\r|\n/g, '\r\n')}\x1b[0m\r\n`;
}

/** Whether the alert offers to trust the server's new key. */
export function offersTrust(status: TabStatus, error: string | undefined): boolean {
  return status === 'error' && !!error && error.includes('主机密钥已变更');
}
