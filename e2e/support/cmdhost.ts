// A pelko-cmdhost child with its own throwaway data, home and config folders.
// Speaks the host's line protocol: one JSON object per line in and out.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

export const REPO = resolve(__dirname, '..', '..');

export function cmdhostPath(): string {
  return process.env.PELKO_CMDHOST || join(REPO, 'build', 'pelko-cmdhost');
}

export type Answer = { ok: unknown } | { err: string };
export type EventHandler = (name: string, payload: unknown) => void;

export interface CmdHostOptions {
  /** Extra environment for the child. */
  env?: Record<string, string>;
  /** A command the back end is started through (it ends by running its last argument). */
  launcher?: string[];
}

export class CmdHost {
  readonly dir: string;
  private child: ChildProcessWithoutNullStreams;
  private nextId = 1;
  private pending = new Map<number, (a: Answer) => void>();
  private onEvent: EventHandler = () => undefined;
  private exited: Promise<number | null>;
  stderr = '';

  constructor(options: CmdHostOptions = {}) {
    const exe = cmdhostPath();
    if (!existsSync(exe)) throw new Error(`pelko-cmdhost not found at ${exe} (set PELKO_CMDHOST)`);
    this.dir = mkdtempSync(join(tmpdir(), 'pelko-e2e-'));
    const env = {
      ...process.env,
      APPDATA: join(this.dir, 'appdata'),
      HOME: join(this.dir, 'home'),
      USERPROFILE: join(this.dir, 'home'),
      XDG_CONFIG_HOME: join(this.dir, 'config'),
      XDG_DATA_HOME: join(this.dir, 'data'),
      ...options.env,
    };
    delete (env as Record<string, string | undefined>).DISPLAY;
    delete (env as Record<string, string | undefined>).WAYLAND_DISPLAY;
    const [command, ...args] = [...(options.launcher ?? []), exe];
    this.child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (b) => {
      this.stderr += String(b);
    });
    this.exited = new Promise((res) => this.child.on('exit', (code) => res(code)));
    this.exited.then(() => {
      for (const done of this.pending.values()) done({ err: 'pelko-cmdhost exited' });
      this.pending.clear();
    });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.onLine(line));
  }

  /** False once the back end has ended. */
  get running(): boolean {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  setEventHandler(handler: EventHandler): void {
    this.onEvent = handler;
  }

  private onLine(line: string): void {
    if (!line.trim()) return;
    let msg: { id?: number; ok?: unknown; err?: unknown; event?: string; payload?: unknown };
    try {
      msg = JSON.parse(line);
    } catch {
      this.stderr += `[harness] unreadable line: ${line}\n`;
      return;
    }
    if (typeof msg.event === 'string') {
      this.onEvent(msg.event, msg.payload ?? null);
      return;
    }
    const done = typeof msg.id === 'number' ? this.pending.get(msg.id) : undefined;
    if (!done) return;
    this.pending.delete(msg.id!);
    if ('err' in msg) done({ err: String(msg.err) });
    else done({ ok: msg.ok === undefined ? null : msg.ok });
  }

  call(cmd: string, args: unknown = {}): Promise<Answer> {
    const id = this.nextId++;
    return new Promise((res) => {
      this.pending.set(id, res);
      this.child.stdin.write(JSON.stringify({ id, cmd, args: args ?? {} }) + '\n');
    });
  }

  /** Calls a command and returns its result, throwing its failure text. */
  async ok<T = unknown>(cmd: string, args: unknown = {}): Promise<T> {
    const a = await this.call(cmd, args);
    if ('err' in a) throw new Error(`${cmd}: ${a.err}`);
    return a.ok as T;
  }

  async close(): Promise<void> {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(timer);
    }
    rmSync(this.dir, { recursive: true, force: true });
  }
}
