#!/usr/bin/python3
"""How long the window takes from its start until its page answers a command, and what the
idle window then holds and spends, beside a minimal WebKitGTK window.

    window_start.py --pelko PATH [--pelko OTHER] [--anchor PATH] [--runs 5] [--tray] [--idle]
                    [--first-tab MS]

Starts `pelko` under a private Xvfb and session bus (the window tests' environment), each
time with a fresh data folder, and times from the process start until the page's first
`app_ping` has been answered (the window's test hooks: PELKO_TEST_SCRIPT runs the ping
once the page has loaded, PELKO_TEST_IPC_LOG reports the answer on standard error), and
until the first frame drawn after the page put its first screen into the document. The
web view reports the page loaded once the document and its files are in, which can be
before the application script has run: the answer times the way to a page that can take a
command, the first screen adds the page's own script, its first render and the frame. With
--tray a StatusNotifier watcher with a host runs on the bus, as on a desktop with a panel.
Besides the total it shows the steps of the program's own start (its "start: ..." log lines:
display open, window made and page loading, parts made) and when the first and the last page
file were served, so a slow start can be placed: before the page is asked for (process, GTK,
WebKit, set-up), while it loads, or after it loaded; and the processor time the
program and its web engine processes had used by the answer and by the first screen, the figure that a loaded
machine does not change.

--anchor names the minimal WebKitGTK window (bench/window/minimal_window.c: the same engine,
one page that answers at once, nothing else), started the same way under the same Xvfb; its
start is timed to its page's first message and its first frame, and the figures of each
pelko are given as ratios to it. With --idle each start also stays up 15 s: the memory 5 s after the start (or
3 s after the page answered, when that is later: a start slowed by a loaded machine; PSS
from smaps_rollup, summed over the program and every process below it: the web engine's
network and web processes, also when they run inside bubblewrap) and the processor time the
whole tree spends over the next 10 s, as a share of one core.

With --first-tab MS (pelko only) each start then opens its first tab, MS milliseconds after the
page loaded, to a throwaway sshd on 127.0.0.1 (key login), and times in the page from asking
for the tab until its terminal shows the prompt: 0 is a user quicker than any, who asks the
moment the page is there; 1000 one who takes a second to click.

Prints one line per start, then per program the median, the best and the spread. Given
several programs (a build before and after a change, the anchor), their starts interleave
A B B A so all meet the same load. A timing, not a test: nothing here fails on a slow
machine; the load average and the clock time are printed with the figures.
"""
import argparse
import json
import os
import re
import shutil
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

# Beside the ping: once the page has put its first screen into the document, the first frame
# drawn after that (a frame callback runs before its frame is drawn, a task it queues after).
SHOWN = r"""
(() => {
  const root = document.getElementById('root');
  const drawn = () => requestAnimationFrame(() => setTimeout(() =>
    console.log('[bench] first screen ' + performance.now().toFixed(1) + ' ms into the page')));
  if (root.childElementCount) drawn();
  else new MutationObserver((_, o) => { o.disconnect(); drawn(); }).observe(root, {childList: true});
})();
"""

# After the ping: the first tab, asked for `delay` ms later, timed until its prompt shows.
FIRST_TAB = r"""
(async () => {
  await new Promise((r) => setTimeout(r, %(delay)d));
  while (!window.__shell || !window.__termHandles) await new Promise((r) => setTimeout(r, 5));
  const shell = window.__shell;
  const t0 = performance.now();
  shell.getState().connect({title: 'first', host: '127.0.0.1', port: %(port)d, user: 'pelko-key',
                            auth: {kind: 'key', keyPath: %(key)s, passphrase: null}});
  const prompt = () => {
    const tab = shell.getState().tabs[0];
    const h = tab && window.__termHandles.get(tab.id);
    if (!h || !h.term || tab.status !== 'connected') return false;
    const b = h.term.buffer.active;
    return /[$#] ?$/.test(b.getLine(b.baseY + b.cursorY).translateToString(true));
  };
  while (!prompt()) await new Promise((r) => setTimeout(r, 5));
  console.log('FIRSTTAB ' + (performance.now() - t0).toFixed(1));
})();
"""


def cpu_seconds(pid):
    """User and system time of a process, or 0 when it is gone."""
    try:
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children(pid):
    """Every process below pid, at any depth (the web processes run below bubblewrap)."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                parents[int(name)] = int(open("/proc/%s/stat" % name).read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        kids = [c for c, pp in parents.items() if pp == p]
        found += kids
        todo += kids
    return found


def pss_mib(pid):
    """Proportional set size of a process in MiB, or 0 when it is gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def tree_cpu(pid):
    return cpu_seconds(pid) + sum(cpu_seconds(c) for c in children(pid))


class Marks:
    """Arrival times of the lines a running program writes, against its start."""

    def __init__(self, pid_of, need=("ping", "shown")):
        self.pid_of = pid_of  # the program's process id, once it runs
        self.need = set(need)  # the marks that end the start
        self.lock = threading.Lock()
        self.seen = {}
        self.done = threading.Event()

    def note(self, key, t):
        if key in ("ping", "shown") and key not in self.seen:
            # the processor time spent by then, read as the line comes in
            self.seen["cpu-" + key] = tree_cpu(self.pid_of())
        with self.lock:
            if key in ("serve-last",) or key not in self.seen:
                self.seen[key] = t
            if self.need <= self.seen.keys():
                self.done.set()

    def read(self, stream, t0):
        for raw in iter(stream.readline, b""):
            t = time.monotonic() - t0
            line = raw.decode("utf-8", "replace")
            if "[ipc] app_ping ok" in line:
                self.note("ping", t)
            elif "[bench] first screen" in line:
                self.note("shown", t)
                self.note("page", float(line.split("[bench] first screen ", 1)[1].split()[0]) / 1000)
            elif "FIRSTTAB " in line:
                self.note("tab", float(line.split("FIRSTTAB ", 1)[1].split()[0]) / 1000)
            elif "] start: " in line:
                self.note("step " + line.split("] start: ", 1)[1].strip(), t)
            elif re.search(r"\] serve /", line):
                self.note("serve-first", t)
                self.note("serve-last", t)


def one_start(env, pelko, script_path, idle=False, tab=False):
    data = tempfile.mkdtemp(prefix="appdata-", dir=env.tmp)
    window_test.seed_settings(data)
    e = env.env(APPDATA=data, PELKO_TEST_SCRIPT=script_path, VORNET_ALLOW_MULTI="1",
                PELKO_LOG="app=debug")
    proc = []
    marks = Marks(lambda: proc[0].pid, ("ping", "shown", "tab") if tab else ("ping", "shown"))
    t0 = time.monotonic()
    p = subprocess.Popen([pelko], env=e, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.append(p)
    readers = [threading.Thread(target=marks.read, args=(s, t0), daemon=True) for s in (p.stdout, p.stderr)]
    for r in readers:
        r.start()
    answered = marks.done.wait(60)
    figures = {}
    if answered and idle:
        # The idle window: its memory 5 s after the start, its processor time from 5 s to 15 s.
        # On a machine so loaded that the page answers late, both wait until 3 s after the
        # answer, so they see the idle window and not the end of its start.
        time.sleep(max(0.0, 5 - (time.monotonic() - t0), marks.seen["ping"] + 3 - (time.monotonic() - t0)))
        figures["pss"] = pss_mib(p.pid) + sum(pss_mib(c) for c in children(p.pid))
        c0, w0 = tree_cpu(p.pid), time.monotonic()
        time.sleep(10)
        figures["idle_cpu"] = 100 * (tree_cpu(p.pid) - c0) / (time.monotonic() - w0)
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    for r in readers:
        r.join(5)
    if not answered:
        raise window_test.Failure("the start never got as far as %s" % sorted(marks.need - marks.seen.keys()))
    return dict(marks.seen, cpu=marks.seen.get("cpu-ping", 0.0), **figures)


def spread(values):
    return "median %.3f, best %.3f, spread %.3f-%.3f" % (
        statistics.median(values), min(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pelko", required=True, action="append", help="once or twice")
    ap.add_argument("--anchor", help="the minimal WebKitGTK window (bench/window/minimal_window.c)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--tray", action="store_true", help="a StatusNotifier watcher and host on the bus")
    ap.add_argument("--idle", action="store_true", help="also the idle memory and processor time")
    ap.add_argument("--first-tab", type=int, metavar="MS",
                    help="then open the first tab MS ms after the page loaded and time it (pelko only)")
    args = ap.parse_args()
    if args.first_tab is not None and (args.anchor or args.idle):
        ap.error("--first-tab times pelko alone, without --anchor and --idle")
    args.xhelper = None
    env = window_test.Env(args)
    server_dir = None
    try:
        if args.tray:
            w = env.spawn(["/usr/bin/python3", "-c", window_test.WATCHER, "host"], "watcher", stdout=subprocess.PIPE)
            if w.stdout.readline().strip() != b"watcher ready":
                raise window_test.Failure("test watcher did not start")
            # Drains the watcher's lines so it never blocks on a full pipe.
            threading.Thread(target=lambda: w.stdout.read(), daemon=True).start()
        text = PING + SHOWN
        if args.first_tab is not None:
            # a folder of its own for the server (the key user's login checks its owner and modes)
            server_dir = tempfile.mkdtemp(prefix="pelko-bench-sshd-")
            port = window_test.start_sshd(env, server_dir)
            text += FIRST_TAB % {"delay": args.first_tab, "port": port,
                                 "key": json.dumps(window_test.fixture_key())}
        script = os.path.join(env.tmp, "ping.js")
        with open(script, "w") as f:
            f.write(text)
        if len(args.pelko) > 2:
            ap.error("at most two programs")
        programs = args.pelko + ([args.anchor] if args.anchor else [])
        order = []
        for n in range(args.runs):
            order += programs if n % 2 == 0 else programs[::-1]
        runs = {p: [] for p in programs}
        started = time.strftime("%H:%M:%S UTC", time.gmtime())
        for prog in order:
            m = one_start(env, prog, script, args.idle, args.first_tab is not None)
            runs[prog].append(m)
            extra = ""
            if "tab" in m:
                extra += "; first tab asked %d ms after: its prompt %.3f s later" % (args.first_tab, m["tab"])
            if "pss" in m:
                extra = "; idle: %.0f MiB PSS at 5 s, processor %.1f%% of a core 5-15 s" % (m["pss"], m["idle_cpu"])
            steps = "".join("; %s %.3f s" % (k[5:], v) for k, v in sorted(m.items(), key=lambda kv: kv[1])
                            if k.startswith("step "))
            print("%s start %d: app_ping answered %.3f s, first screen %.3f s (%.3f s into the page) (first page file "
                  "%.3f s, last %.3f s; processor %.2f s%s%s)"
                  % (prog, len(runs[prog]), m["ping"], m["shown"], m["page"], m.get("serve-first", float("nan")),
                     m.get("serve-last", float("nan")), m["cpu"], steps, extra), flush=True)
        load = " ".join("%.2f" % v for v in os.getloadavg())
        print("clock %s to %s, load average %s, %s"
              % (started, time.strftime("%H:%M:%S UTC", time.gmtime()), load,
                 "tray host" if args.tray else "no tray host"))
        for prog, ms in runs.items():
            t = [m["ping"] for m in ms]
            line = ("%s: window start to app_ping: %s s of %d (processor median %.2f s); to the first screen: %s s "
                    "(processor median %.2f s), of it in the page from its navigation start: %s s") % (
                prog, spread(t), len(t), statistics.median(m["cpu"] for m in ms), spread([m["shown"] for m in ms]),
                statistics.median(m["cpu-shown"] for m in ms), spread([m["page"] for m in ms]))
            if args.first_tab is not None:
                line += "; first tab to its prompt %s s" % spread([m["tab"] for m in ms])
            if args.idle:
                line += "; idle PSS %s MiB; idle processor %s %%" % (
                    spread([m["pss"] for m in ms]), spread([m["idle_cpu"] for m in ms]))
            print(line)
        if args.anchor:
            a = runs[args.anchor]
            for prog in args.pelko:
                ms = runs[prog]
                line = ("%s against the minimal window: start %.2fx (median), %.2fx (best); first screen %.2fx "
                        "(median), %.2fx (best), the page's own part +%.3f s (median); processor %.2fx") % (
                    prog, statistics.median(m["ping"] for m in ms) / statistics.median(m["ping"] for m in a),
                    min(m["ping"] for m in ms) / min(m["ping"] for m in a),
                    statistics.median(m["shown"] for m in ms) / statistics.median(m["shown"] for m in a),
                    min(m["shown"] for m in ms) / min(m["shown"] for m in a),
                    statistics.median(m["page"] for m in ms) - statistics.median(m["page"] for m in a),
                    statistics.median(m["cpu"] for m in ms) / statistics.median(m["cpu"] for m in a))
                if args.idle:
                    line += "; idle memory %.2fx (median), %.2fx (best)" % (
                        statistics.median(m["pss"] for m in ms) / statistics.median(m["pss"] for m in a),
                        min(m["pss"] for m in ms) / min(m["pss"] for m in a))
                print(line)
    finally:
        env.close()
        if server_dir:
            shutil.rmtree(server_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
