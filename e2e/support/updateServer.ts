// The update source of the update-dialog tests: the local HTTPS server of the self-update
// tests (scripts/fixtures/https_server.py, a throwaway CA and a certificate for 127.0.0.1)
// and a pelko-cmdhost that trusts that CA.
//
// The back end verifies against the system's trust store (the file libcurl was built to
// read) and has no switch to trust another CA. So the unchanged pelko-cmdhost is started
// in a private mount namespace of its own in which the test CA is bound over that file;
// nothing outside the child sees the change.
import { spawn, type ChildProcess } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { CmdHost, REPO } from './cmdhost';

const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';

/** How the server answers one path (see the fields in https_server.py). */
export interface Route {
  status?: number;
  headers?: Record<string, string>;
  body?: string;
  body_file?: string;
  content_length?: boolean | number;
  chunk?: number;
  interval_ms?: number;
  stall_after?: number;
  stall_ms?: number;
  delay_ms?: number;
}

export class UpdateServer {
  readonly dir = mkdtempSync(join(tmpdir(), 'pelko-e2e-https-'));
  port = 0;
  private child: ChildProcess | null = null;
  private routes: Record<string, Route> = {};

  async start(): Promise<void> {
    this.child = spawn('python3', [join(REPO, 'scripts', 'fixtures', 'https_server.py'), this.dir], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const lines = createInterface({ input: this.child.stdout! });
    this.port = await new Promise<number>((resolve, reject) => {
      lines.on('line', (line) => {
        const m = /^READY (\d+)/.exec(line);
        if (m) resolve(Number(m[1]));
      });
      this.child!.on('exit', (code) => reject(new Error(`https_server.py ended (${code}) before it was ready`)));
    });
  }

  get caFile(): string {
    return join(this.dir, 'ca.pem');
  }

  url(path: string): string {
    return `https://127.0.0.1:${this.port}${path}`;
  }

  route(path: string, route: Route): void {
    this.routes[path] = route;
    // Replaced in one step: the server reads the file on every request.
    writeFileSync(join(this.dir, 'routes.json.tmp'), JSON.stringify(this.routes));
    renameSync(join(this.dir, 'routes.json.tmp'), join(this.dir, 'routes.json'));
  }

  /** Serves bytes at path as a file of the server's folder; answers their SHA-256. */
  file(path: string, bytes: Buffer, route: Route = {}): string {
    const name = path.replace(/[^A-Za-z0-9._-]/g, '_');
    writeFileSync(join(this.dir, name), bytes);
    this.route(path, { ...route, body_file: name });
    return createHash('sha256').update(bytes).digest('hex');
  }

  /** The paths of the requests received so far (with their queries). */
  requests(): string[] {
    const log = join(this.dir, 'requests.ndjson');
    if (!existsSync(log)) return [];
    return readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l).path as string);
  }

  /** A back end that trusts this server's CA (and only it) and finds `xdg-open` in `bin` first. */
  backEnd(env: Record<string, string> = {}): CmdHost {
    const launcher = [
      'unshare', '--user', '--map-root-user', '--mount', '--',
      'sh', '-c', 'mount --bind "$1" "$2" || exit 97; shift 2; exec "$@"', 'sh', this.caFile, SYSTEM_BUNDLE,
    ];
    return new CmdHost({ launcher, env });
  }

  stop(): void {
    this.child?.kill();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/** A stand-in for the desktop's link opener that records each link it was given. */
export function fakeOpener(dir: string): { bin: string; opened(): string[] } {
  const bin = join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  const log = join(dir, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  return { bin, opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []) };
}

/** Deterministic filler bytes. */
export function filler(size: number, seed = 1): Buffer {
  const out = Buffer.alloc(size);
  let x = seed * 2654435761 >>> 0;
  for (let i = 0; i < size; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

/** The smallest installer the back end accepts. */
export const MIN_INSTALLER = 524288;
