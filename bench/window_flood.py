#!/usr/bin/python3
"""The window's terminal under floods, against `xterm -e ssh -tt` under the same Xvfb.

    window_flood.py --pelko PATH [--mib 10,40,100] [--shapes log,long] [--runs 2]
                    [--only flood,echo,ctrlc]

Under one private Xvfb and session bus (the window tests' environment) and one OpenSSH
server on 127.0.0.1, with the files on tmpfs:
 - flood: `cat` of N MiB of log-like lines (100 characters, an 8-digit number and words)
   or of one long line, in the tab in view with two other connected tabs (one running a
   `while read` loop, one idle): time until the last line is drawn, and the web process's
   peak resident size against its size just before; against xterm running `ssh -tt` to the
   same server with `cat` of the same file, its own time to an empty `cat` taken off (its
   start and login), at the same number of columns and rows;
 - echo: keys pressed through X into a second tab while the first floods: time until each
   echo is drawn, p50 and p99;
 - ctrlc: Ctrl+C pressed during `cat` of a 16 MiB log: time until the prompt is drawn.
Runs interleave A B B A; each side's best is kept and the spread shown. A timing, not a
test: nothing fails on a slow machine; the load average goes with the figures.

--page '{"profile": true}' also prints where the page's time goes in each flood (see the
page script in tests/app/window_flood_test.py), the processor seconds of the processes and
of the window's threads, each echo's stages and what was still to draw after Ctrl+C;
--page '{"trace": MS}' prints who built the flood tab's rows again in the first MS ms of the
flood (the widget's frames, its other callers, with their stacks); --page '{"sink": "plain"}' (or "decode") takes the flood tab's events
off as they reach the page (acknowledged every 32 KiB, Base64-decoded with "decode"): the
hand-over of the events alone; --page '{"micro": true}' prints what the engine's Base64, UTF-8
and JSON decoding cost per MiB; --window-only leaves xterm
out (to compare the window's own builds or settings); with --base PATH the other side of the
interleaved floods is that build of pelko instead.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import window_test  # noqa: E402
import window_flood_test as wf  # noqa: E402

MIB = 1 << 20


def load():
    return " ".join("%.1f" % v for v in os.getloadavg())


EXTRA = {}
TABS = []


def pelko_flood(env, port, path, limit):
    app, web, idle = wf.start_scenario(env, port, dict(EXTRA, mode="flood", tabs=TABS, file=path,
                                                       size=os.path.getsize(path)),
                                       name="flood-%d" % time.monotonic_ns())
    peak = wf.Peak(web)
    cpu0 = cpu_times() if EXTRA.get("profile") else None
    try:
        app.probes.wait("flood-done", timeout=limit)
        if cpu0 is not None:
            print_cpu(cpu0, cpu_times())
        done = wf.probes(app, "flood-done")[-1]
        size = wf.probes(app, "size")[-1]
        if EXTRA.get("micro"):
            print("  engine, ms per MiB: %s" % json.dumps(wf.probes(app, "micro")[-1]), flush=True)
        if EXTRA.get("profile"):
            print("  page time (ms): %s" % json.dumps(wf.probes(app, "prof")[-1]), flush=True)
            print("  renderer %s, GL %s, engine %s" % (wf.probes(app, "renderer")[-1], wf.probes(app, "gl")[-1],
                                                     wf.probes(app, "engine")[-1]), flush=True)
            print("  from the command (ms): output began %(first)s, 1 MiB in %(mib)s, half in %(half)s, "
                  "last event %(last)s, parsed %(parsed)s, drawn %(ms)s" % done, flush=True)
        return done["ms"] / 1000, peak.stop() - idle, idle, size
    except window_test.Failure as f:
        print("  unfinished: %s" % str(f)[-300:], flush=True)
        return None, peak.stop() - idle, idle, wf.probes(app, "size")[-1]
    finally:
        peak.stopped.set()
        app.kill()


def window_run(env, port, path, limit, shape, mib, label):
    """One flood in the window, printed: (time or None, peak over idle, size)."""
    t, mem, idle, size = pelko_flood(env, port, path, limit)
    print("  %s %d MiB %s: %s, web process +%d MiB over idle %d MiB (load %s)"
          % (shape, mib, label, "%.2f s" % t if t else "unfinished after %d s" % limit,
             mem / MIB, idle / MIB, load()), flush=True)
    return t, mem, size


def cpu_times():
    """Processor seconds of every process by pid: (name, seconds)."""
    out = {}
    tick = os.sysconf("SC_CLK_TCK")
    stats = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            stats[int(name)] = open("/proc/%s/stat" % name).read()
        except OSError:
            continue
    parent = {pid: int(st.rsplit(")", 1)[1].split()[1]) for pid, st in stats.items()}

    def ours(pid):
        # this run's processes only (its X server, sshd, windows and their children): other
        # jobs on the machine run processes of the same names
        seen = 0
        while pid > 1 and seen < 64:
            if pid == os.getpid():
                return True
            pid = parent.get(pid, 1)
            seen += 1
        return False

    for pid, stat in stats.items():
        if not ours(pid):
            continue
        name = str(pid)
        comm = stat[stat.index("(") + 1: stat.rindex(")")]
        f = stat.rsplit(")", 1)[1].split()
        out[pid] = (comm, (int(f[11]) + int(f[12])) / tick)
        if comm.startswith(("WebKitWebProc", "pelko")):
            # its threads as well, by name
            try:
                tids = os.listdir("/proc/%s/task" % name)
            except OSError:
                continue
            for tid in tids:
                try:
                    st = open("/proc/%s/task/%s/stat" % (name, tid)).read()
                except OSError:
                    continue
                tcomm = st[st.index("(") + 1: st.rindex(")")]
                tf = st.rsplit(")", 1)[1].split()
                out[("t", int(tid))] = ("%s/%s" % (comm[:6], tcomm), (int(tf[11]) + int(tf[12])) / tick)
    return out


def print_cpu(before, after):
    used = {}
    for pid, (comm, t) in after.items():
        used[comm] = used.get(comm, 0) + t - before.get(pid, (comm, 0))[1]
    top = [kv for kv in sorted(used.items(), key=lambda kv: -kv[1]) if kv[1] >= 0.05][:16]
    print("  processor seconds: " + ", ".join("%s %.2f" % kv for kv in top), flush=True)


def xterm_time(env, port, path, size, keys):
    argv = ["xterm", "-geometry", "%dx%d" % (size["cols"], size["rows"]), "-e", "ssh", "-tt",
            "-i", os.path.join(keys, "id_ed25519"), "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-p", str(port),
            "pelko-key@127.0.0.1", "cat " + path]
    t0 = time.monotonic()
    subprocess.run(argv, env=env.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900)
    return time.monotonic() - t0


def pct(xs, p):
    s = sorted(xs)
    return s[min(len(s) - 1, int(p / 100 * len(s)))] if s else float("nan")


ECHO_STAGES = (
    # (name, from, to): marks of the page ("key" ... "t") and of the back end's log ("call" ...)
    ("X press to keydown", "press", "key"),
    ("keydown to back end", "key", "call"),
    ("back end to writer", "call", "queued"),
    ("writer to echo read", "queued", "recv"),
    ("echo read to event", "recv", "emit"),
    ("event to delivery", "emit", "deliver"),
    ("delivery to page", "deliver", "arrive"),
    ("page to widget write", "arrive", "write"),
    ("write to parsed", "write", "parsed"),
    ("parsed to frame", "parsed", "t"),
)


def backend_marks(app, sid):
    """The back end's log lines about the echo session, in order: (time in s, what)."""
    import calendar
    import re
    out = []
    with open(app.out_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"\[(\d+-\d+-\d+T\d+:\d+:\d+)\.(\d+)Z \w+ +(\w+)\] (.*)", line)
            if not m:
                continue
            t = calendar.timegm(time.strptime(m.group(1), "%Y-%m-%dT%H:%M:%S")) + int(m.group(2)) / 1000
            what = m.group(4).split(" ")
            if what[:2] == ["call", "session_write"]:
                out.append((t, "call"))
            elif what[0] in ("queued", "output", "event") and what[1:2] == [sid]:
                out.append((t, {"queued": "queued", "output": "recv", "event": "emit"}[what[0]]))
            elif what[:2] == ["deliver", "session_event"] and sid in m.group(4):
                out.append((t, "deliver"))
    return out


def echo_stages(app, presses):
    """Each echo's marks, on one clock (seconds): the press, the page's and the back end's."""
    echoes = wf.probes(app, "echo")
    ids = wf.probes(app, "echo-id")
    log = backend_marks(app, ids[-1]) if ids else []
    rows = []
    for press, echo in presses:
        if "key" not in echo:
            continue
        m = {"press": press}
        m.update({k: echo[k] / 1000 for k in ("key", "arrive", "write", "parsed", "t") if k in echo})
        # the back end logs in whole milliseconds: each mark is the first at or after the one before
        at = m["key"] - 0.002
        for name in ("call", "queued", "recv", "emit", "deliver"):
            found = next((t for t, w in log if w == name and t >= at), None)
            if found is None or found > m.get("t", found):
                break
            m[name] = found
            at = found - 0.001
        rows.append(m)
    return rows


def print_stages(rows, spans):
    for name, a, b in ECHO_STAGES:
        ms = [(r[b] - r[a]) * 1000 for r in rows if a in r and b in r]
        if ms:
            print("  echo stage %-22s p50 %6.1f, p90 %6.1f, p99 %6.1f, max %6.1f ms (%d)"
                  % (name, pct(ms, 50), pct(ms, 90), pct(ms, 99), max(ms), len(ms)), flush=True)
    # the slowest echoes whole: where their time went, and the page's long stretches of work
    # (4 ms or more) while they were on their way
    worst = sorted((r for r in rows if "t" in r), key=lambda r: r["press"] - r["t"])[:6]
    for r in worst:
        print("  slow echo %.1f ms: %s" % ((r["t"] - r["press"]) * 1000, ", ".join(
            "%s %.1f" % (a + ">" + b, (r[b] - r[a]) * 1000) for _, a, b in ECHO_STAGES if a in r and b in r)),
            flush=True)
        busy = [(k, s / 1000 - r["press"], d) for k, s, d in spans if s / 1000 + d / 1000 > r["press"] and s / 1000 < r["t"]]
        if busy:
            print("    page busy: " + ", ".join("%s at %+.0f for %.0f ms" % (k, at * 1000, d) for k, at, d in busy),
                  flush=True)
    kinds = {}
    for k, s, d in spans:
        kinds.setdefault(k, []).append(d)
    for k, ds in sorted(kinds.items()):
        print("  page stretches of %-12s %5d of 4 ms or more, p50 %.1f, p99 %.1f, max %.1f ms"
              % (k, len(ds), pct(ds, 50), pct(ds, 99), max(ds)), flush=True)


def echo_run(env, port, path, keys_n=200, flood=True):
    """Keys typed into the tab in view while the tab behind floods (or, without `flood`,
    sits idle: the floor the flood is measured against)."""
    app, web, idle = wf.start_scenario(env, port, dict(EXTRA, mode="echo", tabs=["flood", "echo"], file=path,
                                                       repeat=50 if flood else 0),
                                       name="echo-%d" % time.monotonic_ns(),
                                       log="app=info,session=trace,ipc=trace" if EXTRA.get("profile") else "app=info")
    peak = wf.Peak(web)
    keys = wf.Keys(env.display)
    lat = []
    presses = []
    try:
        app.probes.wait("echo-ready", timeout=120)
        n = 0
        for i in range(keys_n):
            if n >= 40:
                seen = len(wf.probes(app, "echo"))
                keys.press("Control_L", "u")
                deadline = time.time() + 60
                while time.time() < deadline and not any(v["n"] == 0 for v in wf.probes(app, "echo")[seen:]):
                    time.sleep(0.01)
                n = 0
            seen = len(wf.probes(app, "echo"))
            t = keys.press("x")
            n += 1
            want = n
            deadline = time.time() + 30
            while time.time() < deadline:
                got = [v for v in wf.probes(app, "echo")[seen:] if v["n"] == want]
                if got:
                    lat.append(got[0]["t"] / 1000 - t)
                    presses.append((t, got[0]))
                    break
                time.sleep(0.005)
            # A typist's keys fall anywhere on the reader's 16 ms grid; a fixed pause after
            # each echo would lock the presses to one place on it.
            time.sleep(0.05 + random.random() * 0.032)
        if EXTRA.get("profile"):
            print_stages(echo_stages(app, presses), [x for v in wf.probes(app, "spans") for x in v])
        return lat, peak.stop() - idle
    finally:
        peak.stopped.set()
        keys.close()
        app.kill()


def ctrlc_run(env, port, path):
    app, web, idle = wf.start_scenario(env, port, dict(EXTRA, mode="ctrlc", tabs=["flood"], file=path),
                                       name="ctrlc-%d" % time.monotonic_ns())
    keys = wf.Keys(env.display)
    try:
        app.probes.wait("flooding", timeout=120)
        t = keys.press("Control_L", "c")
        app.probes.wait("prompt", timeout=120)
        if EXTRA.get("profile"):
            pr = wf.probes(app, "ctrlc-prof")[-1]
            print("  after Ctrl+C: %d bytes unparsed in the widget, %d bytes more came in (the last %d ms after "
                  "the key), prompt parsed %d ms after the key" % (pr["unparsed"], pr["bytes"], pr["last"] - pr["key"],
                                                                   pr["parsed"] - pr["key"]), flush=True)
        return wf.probes(app, "prompt")[-1] / 1000 - t
    finally:
        keys.close()
        app.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pelko", required=True)
    ap.add_argument("--mib", default="10,40,100")
    ap.add_argument("--shapes", default="log,long")
    ap.add_argument("--runs", type=int, default=2, help="runs per side (interleaved A B B A)")
    ap.add_argument("--only", default="flood,echo,ctrlc")
    ap.add_argument("--limit", type=float, default=300, help="seconds a flood may take before it counts as unfinished")
    ap.add_argument("--page", default="{}", help="extra settings of the page script, as JSON")
    ap.add_argument("--tabs", default="idle,loop,flood")
    ap.add_argument("--keys", type=int, default=200, help="keys typed in the echo run")
    ap.add_argument("--echo-floor", action="store_true",
                    help="also time the echo with the first tab idle (the floor of the echo during a flood)")
    ap.add_argument("--window-only", action="store_true", help="no xterm runs (to compare the window's settings)")
    ap.add_argument("--base", help="with --window-only: the floods' other side is this pelko build")
    args = ap.parse_args()
    args.xhelper = None
    EXTRA.update(json.loads(args.page))
    TABS.extend(args.tabs.split(","))
    only = args.only.split(",")
    started = time.time()
    env = window_test.Env(args)
    shm = tempfile.mkdtemp(prefix="pelko-flood-", dir="/dev/shm")
    os.chmod(shm, 0o755)
    # key logins read the authorized keys as the logging-in user: the server's folder must
    # not sit inside the environment's private one
    server_dir = tempfile.mkdtemp(prefix="pelko-window-sshd-")
    try:
        port = window_test.start_sshd(env, server_dir)
        keys = subprocess.run([os.path.join(window_test.FIXTURES, "ssh-users")], capture_output=True,
                              text=True, timeout=120).stdout.strip()
        print("load average at start: %s" % load(), flush=True)
        if "flood" in only:
            for shape in args.shapes.split(","):
                for mib in [int(m) for m in args.mib.split(",")]:
                    path = wf.write_flood_file(os.path.join(shm, "%s-%d" % (shape, mib)), mib * MIB, shape)
                    empty = 0 if args.window_only else min(
                        xterm_time(env, port, "/dev/null", {"cols": 120, "rows": 32}, keys) for _ in range(2))
                    pel, xt, mems, base, base_mems = [], [], [], [], []
                    size = None
                    for n in range(args.runs * 2):
                        if (n % 4) in (0, 3):
                            t, mem, size = window_run(env, port, path, args.limit, shape, mib, "window")
                            pel.append(t)
                            mems.append(mem)
                        elif args.window_only and args.base:
                            ours, env.args.pelko = env.args.pelko, args.base
                            try:
                                t, mem, size = window_run(env, port, path, args.limit, shape, mib, "base window")
                            finally:
                                env.args.pelko = ours
                            base.append(t)
                            base_mems.append(mem)
                        elif args.window_only:
                            continue
                        else:
                            t = xterm_time(env, port, path, size or {"cols": 120, "rows": 32}, keys) - empty
                            xt.append(t)
                            print("  %s %d MiB xterm: %.2f s (load %s)" % (shape, mib, t, load()), flush=True)
                    done = [t for t in pel if t]
                    if args.window_only and done and base and all(base):
                        print("%s %d MiB: window best %.2f s (spread %.2f-%.2f), base best %.2f s (spread %.2f-%.2f): "
                              "%.2fx the base; web process peak over idle: window %s MiB, base %s MiB"
                              % (shape, mib, min(done), min(done), max(done), min(base), min(base), max(base),
                                 min(base) / min(done), "/".join("%d" % (m / MIB) for m in mems),
                                 "/".join("%d" % (m / MIB) for m in base_mems)), flush=True)
                    elif args.window_only:
                        pass
                    elif done:
                        print("%s %d MiB: window best %.2f s (spread %.2f-%.2f), xterm best %.2f s "
                              "(spread %.2f-%.2f): %.2fx xterm; web process peak +%d MiB over idle"
                              % (shape, mib, min(done), min(done), max(done), min(xt), min(xt), max(xt),
                                 min(xt) / min(done), max(mems) / MIB), flush=True)
                    else:
                        print("%s %d MiB: window unfinished after %d s; xterm best %.2f s; web process +%d MiB"
                              % (shape, mib, args.limit, min(xt), max(mems) / MIB), flush=True)
                    os.unlink(path)
        if "echo" in only:
            path = wf.write_flood_file(os.path.join(shm, "echo"), 4 * MIB)
            for flood in (False, True) if args.echo_floor else (True,):
                lat, mem = echo_run(env, port, path, args.keys, flood)
                ms = [v * 1000 for v in lat]
                print("echo in a second tab %s: p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms of %d keys; "
                      "web process +%d MiB (load %s)" % ("during a flood" if flood else "with the first tab idle",
                                                         pct(ms, 50), pct(ms, 90), pct(ms, 99), max(ms), len(ms),
                                                         mem / MIB, load()), flush=True)
        if "ctrlc" in only:
            path = wf.write_flood_file(os.path.join(shm, "ctrlc"), 16 * MIB)
            ts = [ctrlc_run(env, port, path) for _ in range(3)]
            print("Ctrl+C during cat of 16 MiB to the prompt: best %.2f s (spread %.2f-%.2f, load %s)"
                  % (min(ts), min(ts), max(ts), load()), flush=True)
    finally:
        env.close()
        subprocess.run(["rm", "-rf", shm, server_dir])
    print("clock time %.0f s, load average at end: %s" % (time.time() - started, load()))


if __name__ == "__main__":
    main()
