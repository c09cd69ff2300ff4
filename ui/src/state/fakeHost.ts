// For the page's unit tests only: a stand-in for the native host behind the bridge. It
// records every call and answers a command from `answers` (a function may hold its answer
// back, or throw to fail the call); a command without an answer succeeds with null, and the
// event channel can always be subscribed.
export interface HostCall {
  cmd: string;
  args: any;
}

export interface FakeHost {
  sent: HostCall[];
  answers: Record<string, (args: any) => Promise<unknown>>;
  /** The program commands sent so far, in order (the framework's own calls left out). */
  names(): string[];
}

/** Installs a fresh host on the window; `delete window.__pelkoInvoke` removes it. */
export function installFakeHost(answers: FakeHost['answers'] = {}): FakeHost {
  const host: FakeHost = {
    sent: [],
    answers,
    names: () => host.sent.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:')),
  };
  window.__pelkoInvoke = async (cmd, args) => {
    host.sent.push({ cmd, args });
    if (cmd === 'plugin:event|listen') return { ok: 1 };
    const a = host.answers[cmd];
    if (!a) return { ok: null };
    try {
      return { ok: await a(args) };
    } catch (err) {
      return { err };
    }
  };
  return host;
}
