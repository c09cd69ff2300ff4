#!/usr/bin/python3
"""What the window holds and spends with connected tabs that sit idle.

    window_tabs.py --pelko PATH [--pelko OTHER] [--tabs 0,1,5,10] [--runs 2]

For each count of tabs: starts `pelko` under a private Xvfb and bus with a fresh data folder,
opens that many tabs to a throwaway sshd on 127.0.0.1 (key login) with the cursor's blink
switched off, waits until every tab shows its prompt, lets the window settle 5 s (and at
least until 12 s after its start, when the hidden caret of the focused terminal rests), then
reads the memory (PSS from smaps_rollup, summed over pelko and every process below it) and
the processor time of the whole tree over the next 10 s as a share of one core. Given two
programs (a build before and after a change), their starts interleave A B B A. A timing,
not a test: the load average and the clock time are printed with the figures.
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
sys.path.insert(0, HERE)
import window_test  # noqa: E402
from window_start import children, pss_mib, tree_cpu  # noqa: E402

TABS = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  while (!window.__shell || !window.__termHandles || !window.__ui) await new Promise((r) => setTimeout(r, 50));
  window.__ui.getState().setCursorBlink(false);
  const shell = window.__shell;
  for (let i = 0; i < %(tabs)d; i++) {
    await shell.getState().connect({title: 'bench ' + i, host: '127.0.0.1', port: %(port)d, user: 'pelko-key',
                                    auth: {kind: 'key', keyPath: %(key)s, passphrase: null}});
  }
  const timer = setInterval(() => {
    const tabs = shell.getState().tabs;
    const ready = tabs.filter((t) => {
      const h = window.__termHandles.get(t.id);
      if (!h || !h.term || t.status !== 'connected') return false;
      const b = h.term.buffer.active;
      return /[$#] ?$/.test(b.getLine(b.baseY + b.cursorY).translateToString(true));
    });
    if (ready.length === %(tabs)d) { clearInterval(timer); say('ready', ready.length); }
  }, 200);
})();
"""


# The focused terminal's text field has a caret of the web engine's own, never seen (the
# terminal draws its cursor), that blinks like any field's until the window rests it after the
# desktop's blink timeout (GTK's default: 10 s without input, counted from the window's start
# here, since the bench types nothing); while it blinks the engine draws frames. The idle
# figures start once it rests, as on a window left alone.
SETTLED_AFTER = 12.0


def one(env, pelko, tabs, port, key):
    data = tempfile.mkdtemp(prefix="appdata-", dir=env.tmp)
    window_test.seed_settings(data)
    env.args.pelko = pelko  # the program env.start runs
    started = time.monotonic()
    app = env.start(name="pelko-%d" % tabs, script=TABS % {"tabs": tabs, "port": port, "key": json.dumps(key)},
                    APPDATA=data)
    try:
        app.wait_for(r"PROBE ready %d" % tabs, 180)
        time.sleep(max(5.0, SETTLED_AFTER - (time.monotonic() - started)))
        pid = app.p.pid
        pss = pss_mib(pid) + sum(pss_mib(c) for c in children(pid))
        c0, w0 = tree_cpu(pid), time.monotonic()
        time.sleep(10)
        cpu = 100 * (tree_cpu(pid) - c0) / (time.monotonic() - w0)
        return pss, cpu
    finally:
        app.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pelko", required=True, action="append", help="once or twice")
    ap.add_argument("--tabs", default="0,1,5,10")
    ap.add_argument("--runs", type=int, default=2)
    args = ap.parse_args()
    args.xhelper = None
    programs = args.pelko
    env = window_test.Env(args)
    server_dir = tempfile.mkdtemp(prefix="pelko-bench-sshd-")
    try:
        port = window_test.start_sshd(env, server_dir)
        key = window_test.fixture_key()
        counts = [int(n) for n in args.tabs.split(",")]
        started = time.strftime("%H:%M:%S UTC", time.gmtime())
        got = {(p, n): [] for p in programs for n in counts}
        for n in counts:
            for r in range(args.runs):
                for p in (programs if r % 2 == 0 else programs[::-1]):
                    pss, cpu = one(env, p, n, port, key)
                    got[(p, n)].append((pss, cpu))
                    print("%s, %d tabs: %.0f MiB PSS, processor %.1f%% of a core" % (p, n, pss, cpu), flush=True)
        print("clock %s to %s, load average %s" % (started, time.strftime("%H:%M:%S UTC", time.gmtime()),
                                                  " ".join("%.2f" % v for v in os.getloadavg())))
        for p in programs:
            idle = statistics.median(v[0] for v in got[(p, counts[0])])
            for n in counts:
                pss = [v[0] for v in got[(p, n)]]
                cpu = [v[1] for v in got[(p, n)]]
                print("%s, %d idle tabs, cursor steady: PSS median %.0f MiB (%+.0f MiB against %d tabs), "
                      "processor median %.1f%% (spread %.1f-%.1f%%)"
                      % (p, n, statistics.median(pss), statistics.median(pss) - idle, counts[0],
                         statistics.median(cpu), min(cpu), max(cpu)))
    finally:
        env.close()
        shutil.rmtree(server_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
