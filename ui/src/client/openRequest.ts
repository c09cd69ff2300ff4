// The `req` argument of `session_open`: exactly the seven keys the back end reads, whatever
// else the caller's connect request carries (its title and profile id stay on the page).
import type { AuthRequest, ConnectRequest, OpenRequest } from './types';

export function openRequest(id: string, conn: ConnectRequest, cols: number, rows: number): OpenRequest {
  const a = conn.auth;
  const auth: AuthRequest =
    a.kind === 'key'
      ? { kind: 'key', keyPath: a.keyPath, passphrase: a.passphrase ?? null }
      : { kind: 'password', password: a.password };
  return { id, host: conn.host, port: conn.port, user: conn.user, auth, cols, rows };
}
