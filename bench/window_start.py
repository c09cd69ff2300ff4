#!/usr/bin/python3
"""How long the window takes from its start until its page answers a command.

    window_start.py --pelko PATH [--pelko OTHER] [--runs 5] [--tray]

Starts `pelko` under a private Xvfb and session bus (the window tests' environment), each
time with a fresh data folder, and times from the process start until the page's first
`app_ping` has been answered (the window's test hooks: PELKO_TEST_SCRIPT runs the ping
once the page has loaded, PELKO_TEST_IPC_LOG reports the answer on standard error). With
--tray a StatusNotifier watcher with a host runs on the bus, as on a desktop with a panel.
Besides the total it shows when the first and the last page file were served (the
program's own log), so a slow start can be placed: before the page is asked for (process,
GTK, WebKit, set-up), while it loads, or after it loaded; and the processor time the
program and its web engine processes had used by the answer, the figure that a loaded
machine does not change.

Prints one line per start and the median. Given two programs (a build before and after a
change), their starts interleave A B B A so both meet the same load. A timing, not a test:
nothing here fails on a slow machine; the load average is printed with the figures.
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import window_test  # noqa: E402  (its private X server, bus and watcher)

PING = ("window.webkit.messageHandlers.pelko.postMessage({cmd: 'app_ping', args: {}})"
        ".then((v) => console.log('PING ' + v));")


def cpu_seconds(pid):
    """User and system time of a process, or 0 when it is gone."""
    try:
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children(pid):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if int(open("/proc/%s/stat" % name).read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(name))
            except (OSError, ValueError, IndexError):
                pass
    return found


class Marks:
    """Arrival times of the lines a running program writes, against its start."""

    def __init__(self):
        self.lock = threading.Lock()
        self.seen = {}
        self.done = threading.Event()

    def note(self, key, t):
        with self.lock:
            if key in ("serve-last",) or key not in self.seen:
                self.seen[key] = t
        if key == "ping":
            self.done.set()

    def read(self, stream, t0):
        for raw in iter(stream.readline, b""):
            t = time.monotonic() - t0
            line = raw.decode("utf-8", "replace")
            if "[ipc] app_ping ok" in line:
                self.note("ping", t)
            elif re.search(r"\] serve /", line):
                self.note("serve-first", t)
                self.note("serve-last", t)


def one_start(env, pelko, script_path):
    data = tempfile.mkdtemp(prefix="appdata-", dir=env.tmp)
    window_test.seed_settings(data)
    e = env.env(APPDATA=data, PELKO_TEST_SCRIPT=script_path, VORNET_ALLOW_MULTI="1",
                PELKO_LOG="app=debug")
    marks = Marks()
    t0 = time.monotonic()
    p = subprocess.Popen([pelko], env=e, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    readers = [threading.Thread(target=marks.read, args=(s, t0), daemon=True) for s in (p.stdout, p.stderr)]
    for r in readers:
        r.start()
    answered = marks.done.wait(60)
    cpu = cpu_seconds(p.pid) + sum(cpu_seconds(c) for c in children(p.pid))
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    for r in readers:
        r.join(5)
    if not answered:
        raise window_test.Failure("the page never answered app_ping")
    return dict(marks.seen, cpu=cpu)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pelko", required=True, action="append", help="once or twice")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--tray", action="store_true", help="a StatusNotifier watcher and host on the bus")
    args = ap.parse_args()
    args.xhelper = None
    env = window_test.Env(args)
    try:
        if args.tray:
            w = env.spawn(["/usr/bin/python3", "-c", window_test.WATCHER, "host"], "watcher", stdout=subprocess.PIPE)
            if w.stdout.readline().strip() != b"watcher ready":
                raise window_test.Failure("test watcher did not start")
            # Drains the watcher's lines so it never blocks on a full pipe.
            threading.Thread(target=lambda: w.stdout.read(), daemon=True).start()
        script = os.path.join(env.tmp, "ping.js")
        with open(script, "w") as f:
            f.write(PING)
        if len(args.pelko) > 2:
            ap.error("at most two programs")
        order = []
        for n in range(args.runs):
            order += args.pelko if n % 2 == 0 else args.pelko[::-1]
        totals = {p: [] for p in args.pelko}
        cpus = {p: [] for p in args.pelko}
        for pelko in order:
            m = one_start(env, pelko, script)
            totals[pelko].append(m["ping"])
            cpus[pelko].append(m["cpu"])
            print("%s start %d: app_ping answered %.3f s (first page file %.3f s, last %.3f s; "
                  "processor %.2f s)"
                  % (pelko, len(totals[pelko]), m["ping"], m.get("serve-first", float("nan")),
                     m.get("serve-last", float("nan")), m["cpu"]), flush=True)
        for pelko, t in totals.items():
            print("%s: window start to app_ping (%s): median %.3f s of %d (processor %.2f s), "
                  "load average %s"
                  % (pelko, "tray host" if args.tray else "no tray host", statistics.median(t), len(t),
                     statistics.median(cpus[pelko]), " ".join("%.2f" % v for v in os.getloadavg())))
    finally:
        env.close()


if __name__ == "__main__":
    main()
