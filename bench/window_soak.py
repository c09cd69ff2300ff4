#!/usr/bin/python3
"""Whether the window gives its memory back after use: an hour of ordinary use, compressed
into cycles, with the memory read after each.

    window_soak.py --pelko PATH [--pelko OTHER] [--cycles 20] [--rest 5]

Starts `pelko` under a private Xvfb and bus (the window tests' environment) with a fresh data
folder and a throwaway sshd on 127.0.0.1 (password login), then runs the same cycle again
and again, the way a user spends an hour with it:
  - opens 3 tabs to the server and waits for their prompts;
  - runs in each a few MiB of output (log lines, then a colourful `ls -l`-like listing, then
    a real `ls --color=always -l` of a folder of a few thousand entries), switching between
    the tabs while it runs and after;
  - types with real X key presses in one tab: a command, a completion (Tab, then Escape),
    the history list (Up on an empty line, then Escape);
  - opens the side panel's file browser, lists that folder, uploads a small file into it and
    downloads one from it, shows the system information view and closes the panel;
  - closes the tabs the way a user does (close, then confirm).
After each cycle and a rest (--rest seconds) it reads the PSS (smaps_rollup) of `pelko` and
of each of its web engine processes, and what the page reports of itself: its DOM size, the
terminals it still holds, the entries its stores keep, how many closed terminals are not
collected yet (weak references) and the script heap when the engine tells it.

Prints one line per cycle, then per process the memory after cycle 2 (warm) against the last
cycle, and the slope over the cycles after the warm one. Given two programs (a build before
and after a change) they run one after the other in the order A B B A, each in its own
window, with --cycles each. A timing, not a test: the load average and the clock time are
printed with the figures.
"""
import argparse
import json
import os
import pwd
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
sys.path.insert(0, HERE)
import window_test  # noqa: E402
from window_test import Failure, check  # noqa: E402
from window_start import children, pss_mib  # noqa: E402
from window_flood_test import write_flood_file  # noqa: E402  (log lines of 100 characters)

PASSWORD = os.environ.get("PELKO_FIXTURE_PASSWORD", "pelko-test-password")

# The cycles, driven from inside the page through its test hooks. The harness and the page
# meet through files: the page reports with PROBE lines, the harness answers by creating a
# file in cfg.go that the page looks for with `local_stat`.
SOAK = r"""
(async () => {
  const cfg = %(cfg)s;
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const until = async (f, what) => {
    for (let n = 0; ; n++) {
      const v = f();
      if (v) return v;
      if (n && n %% 200 === 0) say('waiting', what);
      await sleep(50);
    }
  };
  const go = async (name) => {
    for (;;) {
      try { await window.__api.localStat(cfg.go + '/' + name); return; } catch (e) { await sleep(100); }
    }
  };
  await until(() => window.__shell && window.__termHandles && window.__files && window.__inspect && window.__api, 'hooks');
  const shell = window.__shell, files = window.__files, inspect = window.__inspect;
  const skip = new Set(cfg.skip || []);
  // the page's live intervals and the frames asked for during the rest, when looking for a holder
  const timers = {live: new Map(), frames: 0};
  if (cfg.timers) {
    const set = window.setInterval.bind(window), clear = window.clearInterval.bind(window);
    window.setInterval = (fn, ms, ...rest) => {
      const id = set(fn, ms, ...rest);
      timers.live.set(id, ms + ' ' + String(fn).slice(0, 60));
      return id;
    };
    window.clearInterval = (id) => { timers.live.delete(id); clear(id); };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) => { timers.frames++; timers.last = String(fn).slice(0, 80); return raf(fn); };
  }
  if (cfg.nogl) {
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return kind === 'webgl2' || kind === 'webgl' ? null : get.call(this, kind, ...rest);
    };
  }
  const row = (h, dy) => {
    const b = h.term.buffer.active;
    const l = b.getLine(b.baseY + b.cursorY + dy);
    return l ? l.translateToString(true) : '';
  };
  const atPrompt = (h) => /\$ *$/.test(row(h, 0));
  // closed terminals not collected yet
  const closed = [];
  const open = async (title) => {
    const before = new Set(shell.getState().tabs.map((t) => t.id));
    shell.getState().connect({title, host: '127.0.0.1', port: cfg.port, user: cfg.user,
                              auth: {kind: 'password', password: cfg.password}});
    const tab = await until(() => shell.getState().tabs.find((t) => !before.has(t.id)), 'tab ' + title);
    const h = await until(() => { const h = window.__termHandles.get(tab.id); return h && h.term && atPrompt(h) && h; },
                          'prompt of ' + title);
    return {id: tab.id, h};
  };
  const state = () => {
    const f = files.getState(), i = inspect.getState(), s = shell.getState();
    const keys = (o) => Object.keys(o).length;
    const hist = window.__history ? window.__history.getState() : null;
    return {
      dom: document.getElementsByTagName('*').length,
      canvases: document.getElementsByTagName('canvas').length,
      handles: window.__termHandles.size,
      tabs: s.tabs.length, paneSizes: keys(s.paneSizes),
      remote: keys(f.remote), transfers: f.transfers.length,
      inspect: [keys(i.data), keys(i.loading), keys(i.error)],
      history: hist ? Object.values(hist.byScope).reduce((n, l) => n + l.length, 0) : null,
      alive: closed.filter((w) => w.deref() !== undefined).length, closed: closed.length,
      heap: performance.memory ? Math.round(performance.memory.usedJSHeapSize / 1048576) : null,
    };
  };
  say('hooks', true);
  // one cycle; what it used is out of scope once it returns
  const cycle = async (n) => {
    const t0 = Date.now();
    const tabs = [];
    for (let i = 0; i < 3; i++) tabs.push(await open('soak ' + n + '.' + i));
    // a few MiB of output in each tab, the tabs switched while it runs
    const mark = 'END-' + n;
    for (const t of skip.has('output') ? [] : tabs) {
      t.h.send('cat ' + cfg.log + '; cat ' + cfg.colour + '; ls --color=always -l ' + cfg.folder +
               '; echo ' + mark.replace('-', '-""') + '\r');
    }
    const ended = (t) => {
      const b = t.h.term.buffer.active;
      for (let dy = 0; dy >= -3; dy--) if (row(t.h, dy) === mark) return true;
      return false;
    };
    for (let k = 0; !skip.has('output') && !tabs.every(ended); k++) {
      shell.getState().setActive(tabs[k %% 3].id);
      await frame();
      await sleep(150);
    }
    for (let k = 0; k < (skip.has('switch') ? 0 : 9); k++) { shell.getState().setActive(tabs[k %% 3].id); await frame(); await frame(); }
    // real typing in the first tab: a command, a completion, the history list
    const first = tabs[0];
    shell.getState().setActive(first.id);
    await frame();
    first.h.focus();
    await until(() => document.activeElement === first.h.term.textarea, 'focus');
    await until(() => atPrompt(first.h), 'prompt before typing');
    say('type', n);
    await go('typed-' + n);
    if (!skip.has('type')) {
      await until(() => window.__history.getState().entries(cfg.scope).some((e) => e.cmd === 'echo soak-' + n),
                  'history entry');
    }
    // the side panel: the file browser on the big folder, an upload and a download, the summary
    let done = [];
    if (!skip.has('panel')) {
    inspect.getState().setOpen(true);
    files.getState().setPane('files');
    await files.getState().navRemote(first.id, cfg.folder);
    await until(() => (files.getState().remote[first.id] || {entries: []}).entries.length >= cfg.entries, 'listing');
    await until(() => document.querySelector('.fx-pane.is-remote .fx-row'), 'rows');
    await files.getState().upload(first.id, cfg.upload);
    const entry = files.getState().remote[first.id].entries.find((e) => e.name === cfg.remoteName);
    await files.getState().download(first.id, entry, cfg.downloads + '/get-' + n + '.bin');
    done = files.getState().transfers.slice(0, 2).map((t) => t.state);
    files.getState().setPane('info');
    await inspect.getState().fetch(first.id, true);
    await until(() => document.querySelector('.si-badge'), 'summary');
    inspect.getState().setOpen(false);
    }
    // close every tab as a user does: close, confirm
    for (const t of tabs) {
      closed.push(new WeakRef(t.h.term));
      shell.getState().requestClose(t.id);
      const ask = await until(() => shell.getState().closeAsk, 'close question');
      await frame();
      shell.getState().confirmClose(ask);
      await frame();
    }
    return {ms: Date.now() - t0, transfers: done};
  };
  for (let n = 1; n <= cfg.cycles; n++) {
    const used = await cycle(n);
    timers.frames = 0;
    await sleep(cfg.rest * 1000);
    if (cfg.timers) say('timers', {live: [...timers.live.values()], frames: timers.frames, last: timers.last});
    say('rested', Object.assign({n}, used, state()));
    await go('measured-' + n);
  }
  say('finished', true);
})();
"""


def colourful(path, size):
    """`size` bytes of an `ls -l`-like listing in colour: folders blue, links cyan, programs
    green, archives red, each name in its own escape sequence."""
    kinds = [("drwxr-xr-x", "01;34", ""), ("-rw-r--r--", "00", ".txt"), ("-rwxr-xr-x", "01;32", ""),
             ("lrwxrwxrwx", "01;36", ".so"), ("-rw-r--r--", "01;31", ".tar.gz")]
    with open(path, "w") as f:
        written, n = 0, 0
        while written < size:
            mode, colour, ext = kinds[n % len(kinds)]
            line = "%s 1 user staff %8d Dec %2d %02d:%02d \x1b[%sm%s-%06d%s\x1b[0m\n" % (
                mode, (n * 7919) % 10000000, n % 28 + 1, n % 24, n % 60, colour, "item", n, ext)
            f.write(line)
            written += len(line)
            n += 1
    os.chmod(path, 0o644)
    return path


def web_processes(pid):
    """The processes below pid by name: {name: [pid, ...]} (the web engine's web and network
    processes, also when they run inside bubblewrap)."""
    found = {}
    for c in children(pid):
        try:
            comm = open("/proc/%d/comm" % c).read().strip()
        except OSError:
            continue
        if comm.startswith("WebKit"):
            found.setdefault(comm, []).append(c)
    return found


def memory(pid):
    """PSS in MiB of pelko and of each web engine process, keyed by name."""
    got = {"pelko": pss_mib(pid)}
    for name, pids in sorted(web_processes(pid).items()):
        got[name] = sum(pss_mib(p) for p in pids)
    got["total"] = sum(got.values())
    return got


class Fixture:
    """The server side of the cycles: a folder of a few thousand entries in the test user's
    home with the file to download, the output files, the file to upload."""

    def __init__(self, env, entries):
        user = pwd.getpwnam("pelko-pw")
        self.folder = os.path.join(user.pw_dir, "soak-%d" % os.getpid())
        os.mkdir(self.folder)
        for i in range(entries):
            p = os.path.join(self.folder, "entry-%05d%s" % (i, "" if i % 10 else ".d"))
            if i % 10 == 0:
                os.mkdir(p)
            else:
                with open(p, "wb") as f:
                    f.write(b"x" * (i % 300))
            os.chown(p, user.pw_uid, user.pw_gid)
        self.remote_name = "get.bin"
        with open(os.path.join(self.folder, self.remote_name), "wb") as f:
            f.write(os.urandom(256 << 10))
        os.chown(os.path.join(self.folder, self.remote_name), user.pw_uid, user.pw_gid)
        os.chown(self.folder, user.pw_uid, user.pw_gid)
        self.entries = entries
        self.shm = tempfile.mkdtemp(prefix="pelko-soak-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        os.chmod(self.shm, 0o755)
        self.log = write_flood_file(os.path.join(self.shm, "log.txt"), 2 << 20)
        self.colour = colourful(os.path.join(self.shm, "colour.txt"), 1 << 20)
        self.upload = os.path.join(env.tmp, "up.bin")
        with open(self.upload, "wb") as f:
            f.write(os.urandom(192 << 10))

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.shm, ignore_errors=True)


def type_in(env, wid, n):
    """The user's keys in the focused terminal: a command, a completion opened and left, the
    history list opened and left. Pauses as a person's would between the steps."""
    env.x("xdotool", "windowfocus", "--sync", str(wid))
    env.x("xdotool", "type", "--delay", "25", "echo soak-%d" % n)
    env.x("xdotool", "key", "Return")
    time.sleep(0.4)
    env.x("xdotool", "type", "--delay", "25", "ech")
    env.x("xdotool", "key", "Tab")
    time.sleep(0.5)
    env.x("xdotool", "key", "Escape")
    env.x("xdotool", "key", "ctrl+u")
    time.sleep(0.3)
    env.x("xdotool", "key", "Up")
    time.sleep(0.5)
    env.x("xdotool", "key", "Escape")
    time.sleep(0.2)


def soak(env, pelko, port, fx, cycles, rest, label, run, page_cfg):
    data = tempfile.mkdtemp(prefix="appdata-", dir=env.tmp)
    window_test.seed_settings(data)
    gofolder = tempfile.mkdtemp(prefix="go-", dir=env.tmp)
    downloads = tempfile.mkdtemp(prefix="downloads-", dir=env.tmp)
    cfg = {"port": port, "user": "pelko-pw", "password": PASSWORD, "scope": "pelko-pw@127.0.0.1:%d" % port,
           "cycles": cycles, "rest": rest, "go": gofolder, "log": fx.log, "colour": fx.colour,
           "folder": fx.folder, "entries": fx.entries, "remoteName": fx.remote_name, "upload": fx.upload,
           "downloads": downloads}
    env.args.pelko = pelko
    cfg.update(page_cfg)
    app = env.start(name="soak-%d" % run, script=SOAK % {"cfg": json.dumps(cfg)}, APPDATA=data)
    rows = []
    try:
        [wid] = env.wait_window()
        window_test.probe(app, "hooks")
        started = time.monotonic()
        for n in range(1, cycles + 1):
            # generous: a cycle is about half a minute on a quiet machine
            app.wait_for(r"PROBE type %d\b" % n, 600)
            if "type" not in page_cfg.get("skip", ()):
                type_in(env, wid, n)
            open(os.path.join(gofolder, "typed-%d" % n), "w").close()
            m = app.wait_for(r"PROBE rested (\{\"n\":%d,.*)" % n, 600)
            page = json.loads(m.group(1))
            if page_cfg.get("timers"):
                print("  timers:", window_test.latest(app, "timers"), flush=True)
            mem = memory(app.p.pid)
            rows.append((mem, page))
            print("%s cycle %2d (%.0f s in): %s MiB; page %s" % (
                label, n, time.monotonic() - started,
                ", ".join("%s %.0f" % (k, v) for k, v in mem.items()),
                json.dumps({k: v for k, v in page.items() if k != "n"})), flush=True)
            open(os.path.join(gofolder, "measured-%d" % n), "w").close()
    finally:
        app.kill()
        shutil.rmtree(data, ignore_errors=True)
        shutil.rmtree(downloads, ignore_errors=True)
    return rows


def slope(values):
    """Least-squares growth per cycle."""
    n = len(values)
    if n < 2:
        return 0.0
    xs = range(n)
    mx, my = (n - 1) / 2, statistics.fmean(values)
    return sum((x - mx) * (y - my) for x, y in zip(xs, values)) / sum((x - mx) ** 2 for x in xs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pelko", required=True, action="append", help="once or twice")
    ap.add_argument("--cycles", type=int, default=20)
    ap.add_argument("--rest", type=float, default=5.0, help="seconds between a cycle's end and its reading")
    ap.add_argument("--entries", type=int, default=3000, help="entries of the listed folder")
    ap.add_argument("--page", default="{}",
                    help='JSON for looking for a holder: {"nogl": true} (no GPU renderer), '
                         '{"skip": ["output", "switch", "type", "panel"]} (leave steps out)')
    args = ap.parse_args()
    args.xhelper = None
    check(args.cycles >= 3, "at least 3 cycles (the trend starts after the warm cycle 2)")
    programs = args.pelko
    order = programs if len(programs) == 1 else programs + programs[::-1]
    env = window_test.Env(args)
    server_dir = tempfile.mkdtemp(prefix="pelko-bench-sshd-")
    fx = None
    try:
        port = window_test.start_sshd(env, server_dir)
        fx = Fixture(env, args.entries)
        results = []
        for i, p in enumerate(order):
            label = p if len(programs) == 1 else "%s [%s]" % ("AB"[programs.index(p)], p)
            started = time.strftime("%H:%M:%S UTC", time.gmtime())
            load0 = os.getloadavg()
            rows = soak(env, p, port, fx, args.cycles, args.rest, label, i, json.loads(args.page))
            results.append((label, rows, started, time.strftime("%H:%M:%S UTC", time.gmtime()), load0,
                            os.getloadavg()))
        print("trend (PSS MiB after cycle 2 -> after cycle N; slope over cycles 2..N in MiB per cycle):")
        for label, rows, t0, t1, l0, l1 in results:
            print("%s, %d cycles, %s to %s, load average %.2f -> %.2f" % (label, len(rows), t0, t1, l0[0], l1[0]))
            for key in rows[-1][0]:
                series = [r[0].get(key, 0.0) for r in rows[1:]]
                print("  %-22s %6.0f -> %6.0f  (%+.0f MiB, %+.2f MiB/cycle; min %.0f, max %.0f)" % (
                    key, series[0], series[-1], series[-1] - series[0], slope(series), min(series), max(series)))
            first, last = rows[1][1], rows[-1][1]
            print("  page after cycle 2 -> %d: dom %d -> %d, closed terminals alive %d/%d -> %d/%d, heap %s -> %s MiB"
                  % (len(rows), first["dom"], last["dom"], first["alive"], first["closed"], last["alive"],
                     last["closed"], first["heap"], last["heap"]))
    finally:
        if fx:
            fx.close()
        env.close()
        shutil.rmtree(server_dir, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Failure as f:
        print("FAIL:", f)
        sys.exit(1)
