#!/usr/bin/python3
"""Key press to glyph: how long a typed letter takes to show in the window's terminal, beside
xterm running `ssh -tt` to the same server under the same Xvfb.

    key_glyph.py --pelko PATH --key-glyph PATH [--rounds 4] [--keys 25] [--flood MIB]

Both terminals show a shell of the same user on a throwaway sshd on 127.0.0.1 (key login),
both with a steady cursor. The timing is bench/window/key_glyph.c: an XTest key press, then
the terminal's pixels read back with XGetImage until they change (after the first key only
the letter's place); BackSpace after each letter keeps the line short. Completion is off in
the window: its ghost suggestion would be timed as the letter. With --flood, a first tab of
the window (for xterm, another xterm window behind the measured one) prints a file of MIB
MiB of log lines over and over meanwhile. Rounds alternate A B B A with the window raised
and focused before each; the first key of each round is a warm-up and not counted. Prints per side the
median (p50), p90 and the spread over every counted key, and the difference at p50. A
timing, not a test: the load average and the clock time are printed with the figures.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import window_test  # noqa: E402  (its private X server and bus, the sshd fixture)
import window_flood_test as wf  # noqa: E402  (the flood's file)

# Connects one tab with a steady cursor and reports the terminal's place in the window once
# its prompt shows.
TAB = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  while (!window.__shell || !window.__termHandles || !window.__ui) await new Promise((r) => setTimeout(r, 50));
  window.__ui.getState().setCursorBlink(false);
  // no completion ghost: its suggestion shows beside the cursor before the echo and would be
  // timed as the glyph
  window.__ui.getState().setCompletion(false);
  const shell = window.__shell;
  const FLOOD = %(flood)s;
  const connect = (title) => shell.getState().connect({title, host: '127.0.0.1', port: %(port)d, user: 'pelko-key',
                                                      auth: {kind: 'key', keyPath: %(key)s, passphrase: null}});
  const handleOf = (tab) => tab && tab.status === 'connected' && window.__termHandles.get(tab.id);
  // with a flood: a first tab that floods out of view while the keys go into the second
  let flood = null;
  if (FLOOD) {
    connect('flood');
    while (!(flood = handleOf(shell.getState().tabs[0]))) await new Promise((r) => setTimeout(r, 100));
  }
  connect('bench');
  const timer = setInterval(() => {
    const tab = shell.getState().tabs[FLOOD ? 1 : 0];
    const h = handleOf(tab);
    if (!h || !h.term || shell.getState().activeId !== tab.id) return;
    const b = h.term.buffer.active;
    const line = b.getLine(b.baseY + b.cursorY).translateToString(true);
    if (!/[$#] ?$/.test(line) || !document.hasFocus() || document.activeElement !== h.term.textarea) return;
    clearInterval(timer);
    if (flood) flood.send('while :; do cat ' + FLOOD + '; done\r');
    const r = h.term.element.querySelector('.xterm-screen').getBoundingClientRect();
    const s = window.devicePixelRatio || 1;
    say('ready', [Math.round(r.left * s), Math.round(r.top * s), Math.round(r.width * s), Math.round(r.height * s)]);
  }, 100);
})();
"""


def percentile(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(q * (len(v) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pelko", required=True)
    ap.add_argument("--key-glyph", required=True, help="bench/window/key_glyph.c built")
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--keys", type=int, default=25)
    ap.add_argument("--flood", type=int, default=0,
                    help="MiB of log lines that another tab (another xterm) prints over and over meanwhile")
    args = ap.parse_args()
    args.xhelper = None
    env = window_test.Env(args)
    server_dir = tempfile.mkdtemp(prefix="pelko-bench-sshd-")
    shm = None
    try:
        port = window_test.start_sshd(env, server_dir)
        key = window_test.fixture_key()

        flood = ""
        if args.flood:
            shm = tempfile.mkdtemp(prefix="pelko-glyph-", dir="/dev/shm")
            os.chmod(shm, 0o755)
            flood = wf.write_flood_file(os.path.join(shm, "flood.log"), args.flood << 20)
        app = env.start(script=TAB % {"port": port, "key": json.dumps(key), "flood": json.dumps(flood)})
        [pelko_wid] = env.wait_window()
        env.x("xdotool", "windowfocus", "--sync", str(pelko_wid))
        x, y, w, h = json.loads(app.wait_for(r"PROBE ready (\[.*\])").group(1))
        pelko = (pelko_wid, x, y, w, h)

        ssh = ["ssh", "-tt", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
               "-o", "LogLevel=ERROR", "-i", key, "-p", str(port), "pelko-key@127.0.0.1"]
        if flood:
            # the xterm side's flood: another xterm behind it, as a user of xterm would have it
            env.spawn(["xterm", "-geometry", "120x32", "-e"] + ssh + ["while :; do cat %s; done" % flood],
                      "xterm-flood", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        xterm = env.spawn(["xterm", "-geometry", "120x32", "-e"] + ssh, "xterm", stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
        deadline = time.time() + window_test.TIMEOUT
        xterm_wid = None
        while xterm_wid is None and time.time() < deadline:
            found = env.x("xdotool", "search", "--onlyvisible", "--pid", str(xterm.pid)).stdout.split()
            xterm_wid = int(found[0]) if found else None
            time.sleep(0.2)
        window_test.check(xterm_wid, "no xterm window")
        info = env.info(xterm_wid)
        sides = {"pelko": pelko, "xterm": (xterm_wid, 0, 0, info["width"], info["height"])}

        def round_of(name):
            wid, x, y, w, h = sides[name]
            env.x("xdotool", "windowraise", str(wid))
            env.x("xdotool", "windowfocus", "--sync", str(wid))
            out = env.x(args.key_glyph, str(wid), str(x), str(y), str(w), str(h), str(args.keys + 1))
            window_test.check(out.returncode == 0, "%s: key-glyph failed: %s" % (name, out.stderr))
            return [float(v) for v in re.findall(r"ms (\S+)", out.stdout)][1:]

        started = time.strftime("%H:%M:%S UTC", time.gmtime())
        samples = {"pelko": [], "xterm": []}
        for n in range(args.rounds):
            for name in (["pelko", "xterm"] if n % 2 == 0 else ["xterm", "pelko"]):
                got = round_of(name)
                samples[name] += got
                print("%s round %d: p50 %.1f ms" % (name, n + 1, statistics.median(got)), flush=True)
        print("clock %s to %s, load average %s" % (started, time.strftime("%H:%M:%S UTC", time.gmtime()),
                                                  " ".join("%.2f" % v for v in os.getloadavg())))
        for name, v in samples.items():
            print("%s: key press to glyph p50 %.1f ms, p90 %.1f ms, spread %.1f-%.1f ms over %d keys"
                  % (name, statistics.median(v), percentile(v, 0.9), min(v), max(v), len(v)))
        print("pelko against xterm + ssh -tt: p50 %+.1f ms (aim: at most +20 ms)"
              % (statistics.median(samples["pelko"]) - statistics.median(samples["xterm"])))
    finally:
        env.close()
        shutil.rmtree(server_dir, ignore_errors=True)
        if shm:
            shutil.rmtree(shm, ignore_errors=True)


if __name__ == "__main__":
    main()
