// A throwaway OpenSSH sshd on 127.0.0.1 for the browser tests: one per Playwright worker,
// started by scripts/fixtures/ssh-server with the shared test users (scripts/fixtures/ssh-users).
//   pwUser / password     log in with a password
//   keyUser / keyPath()   log in with a key (id_ed25519, id_rsa, id_ecdsa, "_pass" ones take
//                         the passphrase)
// renewHostKey() restarts the server with a new host key, for the changed-key paths.
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { REPO } from './cmdhost';

const FIXTURES = join(REPO, 'scripts', 'fixtures');

export interface Sshd {
  host: string;
  port: number;
  /** "SHA256:…" of the current host key. */
  fingerprint: string;
  pwUser: string;
  password: string;
  keyUser: string;
  passphrase: string;
  /** Path of a shared user key ("id_ed25519", "id_rsa_pass", …); copy it before changing it. */
  keyPath(name?: string): string;
  /** Restarts the server on the same port with a new host key; resolves once it accepts again. */
  renewHostKey(): Promise<void>;
  stop(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const address = srv.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      srv.close(() => resolve(port));
    });
  });
}

/** Resolves when the server at the port sends its SSH banner. */
function banner(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const sock = connect({ host: '127.0.0.1', port });
    let got = '';
    const done = (ok: boolean) => {
      sock.destroy();
      resolve(ok);
    };
    sock.setTimeout(2000, () => done(false));
    sock.on('data', (b) => {
      got += String(b);
      if (got.startsWith('SSH-')) done(true);
    });
    sock.on('error', () => done(false));
    sock.on('close', () => done(got.startsWith('SSH-')));
  });
}

class ServerProcess {
  child: ChildProcess | null = null;
  log = '';

  constructor(
    readonly dir: string,
    readonly port: number,
  ) {}

  async start(newKey: boolean): Promise<string> {
    rmSync(join(this.dir, 'fingerprint'), { force: true });
    const args = ['openssh', this.dir, String(this.port)];
    if (newKey) args.push('--new-host-key');
    const child = spawn(join(FIXTURES, 'ssh-server'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    child.stdout!.on('data', (b) => (this.log += String(b)));
    child.stderr!.on('data', (b) => (this.log += String(b)));
    const deadline = Date.now() + 60_000;
    while (Date.now() < deadline) {
      if (child.exitCode !== null) throw new Error(`sshd ended (${child.exitCode}):\n${this.log}`);
      const fp = join(this.dir, 'fingerprint');
      if (existsSync(fp) && (await banner(this.port))) return readFileSync(fp, 'utf8').trim();
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`sshd did not start on ${this.port}:\n${this.log}`);
  }

  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await ended;
    clearTimeout(timer);
  }
}

export async function startSshd(): Promise<Sshd> {
  const keyDir = execFileSync(join(FIXTURES, 'ssh-users'), { encoding: 'utf8' }).trim();
  const dir = mkdtempSync(join(tmpdir(), 'pelko-e2e-sshd-'));
  const proc = new ServerProcess(dir, await freePort());
  const sshd: Sshd = {
    host: '127.0.0.1',
    port: proc.port,
    fingerprint: await proc.start(false),
    pwUser: 'pelko-pw',
    password: process.env.PELKO_FIXTURE_PASSWORD || 'pelko-test-password',
    keyUser: 'pelko-key',
    passphrase: process.env.PELKO_FIXTURE_PASSPHRASE || 'pelko-test-phrase',
    keyPath: (name = 'id_ed25519') => join(keyDir, name),
    async renewHostKey() {
      await proc.stop();
      sshd.fingerprint = await proc.start(true);
    },
    async stop() {
      await proc.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
  return sshd;
}
