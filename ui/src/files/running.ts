// How many transfers are still running: shown over the transfer list, and asked about before
// the program ends (their files would stay partial).
import type { Transfer } from '../state/files';

export const runningTransfers = (transfers: readonly Pick<Transfer, 'state'>[]): number =>
  transfers.reduce((n, t) => n + (t.state === 'running' ? 1 : 0), 0);
