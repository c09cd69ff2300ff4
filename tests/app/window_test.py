#!/usr/bin/python3
"""Smoke tests of the window program under a private Xvfb and a private D-Bus.

    window_test.py CASE --pelko PATH --xhelper PATH

Each case starts its own X server (free display number), its own session bus and a
fresh data folder, so the cases run side by side. The program's test hooks are used to
look into the page: PELKO_TEST_SCRIPT (a script run in the page after it loaded; it
reports with console.log) and PELKO_TEST_IPC_LOG (every answer of the bridge on
standard error, console lines on standard output).
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 60  # generous: the machine may be busy with other suites
# A person's pause before a key meant for a question that came up by itself (or for the tab
# that came to the front as one closed): keys typed on within half a second of its coming up,
# or of the key before, count as typed before it and are held back. A busy machine only
# makes the pause longer.
PAUSE = 1.5
# The pause that ends a run of typing, in ms, by the X server's times of the keys: the page's
# (its layers' TYPING_PAUSE_MS) and the file dialogs' (kTypingPauseMs).
TYPING_PAUSE_MS = 500
# Attempts of a case whose run of typing the machine paused (MachinePaused).
ATTEMPTS = 3


class Failure(Exception):
    pass


class MachinePaused(Exception):
    """A run of typing that the case needs unbroken had a pause in it by the X server's times of
    its keys, as the window saw them (the server stamps a key when it gets it: a busy machine
    that held back the typing process or the server made the pause). The window rightly takes
    the key after such a pause as meant: the attempt shows nothing, and the case runs again
    from the start."""


def check(cond, what):
    if not cond:
        raise Failure(what)


class Proc:
    def __init__(self, argv, env, tmp, name):
        self.argv, self.env, self.name = argv, env, name
        self.out_path = os.path.join(tmp, name + ".out")
        self.err_path = os.path.join(tmp, name + ".err")
        self.relaunches = 0
        self.launch()

    def launch(self):
        self.p = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=open(self.out_path, "wb"), stderr=open(self.err_path, "wb"))

    def refused_by_display(self):
        """Ended at once because the private X server refused it (see Env.start)."""
        return (self.env.get("DISPLAY") is not None and self.p.poll() == 101
                and "cannot open the display" in self.text())

    def launch_again(self):
        self.relaunches += 1
        sys.stderr.write("the display refused %s (attempt %d); starting it again\n" % (self.name, self.relaunches))
        time.sleep(0.5)
        self.launch()

    def text(self):
        # whole lines only while the window runs: it may be writing the last one as it is read
        running = self.p.poll() is None
        parts = []
        for path in (self.out_path, self.err_path):
            t = open(path, encoding="utf-8", errors="replace").read()
            parts.append(t[:t.rfind("\n") + 1] if running else t)
        return "".join(parts)

    def wait_for(self, pattern, timeout=TIMEOUT):
        deadline = time.time() + timeout
        rx = re.compile(pattern)
        while time.time() < deadline:
            m = rx.search(self.text())
            if m:
                return m
            if self.p.poll() is not None:
                m = rx.search(self.text())
                if m:
                    return m
                if self.relaunches < 2 and self.refused_by_display():
                    self.launch_again()
                    continue
                raise Failure("process ended (%s) before %r appeared:\n%s" % (self.p.returncode, pattern, self.text()[-3000:]))
            time.sleep(0.1)
        raise Failure("timed out waiting for %r:\n%s" % (pattern, self.text()[-3000:]))

    def wait_exit(self, timeout=TIMEOUT):
        try:
            return self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("process did not end:\n" + self.text()[-3000:])

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()


# The page checks for updates at start: the tests point it at a closed port on this host,
# so nothing goes out to the network.
QUIET_UPDATES = {"updateUrl": "https://127.0.0.1:9/latest.json"}


def seed_settings(data, **settings):
    os.makedirs(os.path.join(data, "Pelko"), exist_ok=True)
    with open(os.path.join(data, "Pelko", "settings.json"), "w") as f:
        json.dump({**QUIET_UPDATES, **settings}, f)


# Keysyms of the characters that have names of their own rather than a code point.
TYPED_KEYSYMS = {"\n": 0xff0d, "\t": 0xff09}  # Return, Tab


class Env:
    SCREEN = "1600x1000x24"  # the Xvfb screen: width x height x depth

    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="pelko-window-")
        self.procs = []
        self.keysyms = set()  # the keysyms type_text found or put on a key so far
        self.data = os.path.join(self.tmp, "appdata")
        seed_settings(self.data)
        self.xvfb, self.display = self.start_x()
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.bus_address = self.bus.stdout.readline().decode().strip()
        check(self.bus_address, "dbus-daemon did not start")

    def start_x(self, tries=3):
        """A private Xvfb on a free display, once a client can open it: a server that
        reported its number but takes no client (seen once on a machine running two test
        runs side by side) is replaced. The server repeats no key (-r): on a loaded machine
        the release of a typed key may come later than the repeat delay, and the key would
        be typed again."""
        for attempt in range(tries):
            r, w = os.pipe()
            with open(os.path.join(self.tmp, "xvfb.log"), "ab") as log:
                xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", self.SCREEN,
                                         "-nolisten", "tcp", "-r"], pass_fds=[w],
                                        stdout=subprocess.DEVNULL, stderr=log)
            os.close(w)
            num = b""
            while not num.endswith(b"\n"):
                chunk = os.read(r, 16)
                if not chunk:
                    break
                num += chunk
            os.close(r)
            display = ":" + num.decode().strip()
            deadline = time.time() + TIMEOUT / 2
            while num.endswith(b"\n") and xvfb.poll() is None and time.time() < deadline:
                if subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    return xvfb, display
                time.sleep(0.2)
            xvfb.kill()
            xvfb.wait()
        with open(os.path.join(self.tmp, "xvfb.log"), errors="replace") as log:
            raise Failure("Xvfb did not start a display that takes clients:\n" + log.read()[-3000:])

    def env(self, **extra):
        e = {k: v for k, v in os.environ.items()
             if not k.startswith(("XDG_", "DBUS_", "WAYLAND", "PELKO_", "VORNET_"))}
        e.update({"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                  "APPDATA": self.data, "HOME": self.tmp, "NO_AT_BRIDGE": "1",
                  "GDK_BACKEND": "x11", "PELKO_TEST_IPC_LOG": "1"})
        for k, v in extra.items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        return e

    def start(self, name="pelko", script=None, launcher=(), **extra):
        if script is not None:
            path = os.path.join(self.tmp, name + ".js")
            with open(path, "w") as f:
                f.write(script)
            extra["PELKO_TEST_SCRIPT"] = path
        extra.setdefault("VORNET_ALLOW_MULTI", "1")
        # On a loaded machine the private X server has, once in a while, refused a client
        # that it took a moment later (pelko ends at once: "cannot open the display"). That
        # is the test machine, not the program: such a start is tried again, here and, for
        # one that took longer to fail, while a case waits for its window.
        p = Proc(list(launcher) + [self.args.pelko], self.env(**extra), self.tmp, name)
        self.procs.append(p)
        while p.relaunches < 2:
            try:
                p.p.wait(1.5)
            except subprocess.TimeoutExpired:
                break
            if not p.refused_by_display():
                break
            p.launch_again()
        return p

    def spawn(self, argv, name, **kw):
        p = subprocess.Popen(argv, env=self.env(), **kw)
        self.procs.append(p)
        return p

    def x(self, *argv):
        return subprocess.run(list(argv), env=self.env(), capture_output=True, text=True, timeout=30)

    def type_text(self, text, delay=40):
        """Types `text` as real key presses into the window that has the keyboard (a newline
        is Return, a tab Tab), `delay` ms apart.

        Each character that no key of the keymap gives (CJK, emoji, ...) first gets a spare
        keycode of its own, and keeps it until the case ends; then every character has its
        key and the keymap stays as it is while the keys go out. (xdotool's own typing puts
        such a character on a scratch keycode and takes it off again after the key: a busy
        client then reads the keymap after it changed back and takes the key for another
        character, or for none.) Debian's Xvfb keymap has 19 empty keycodes: a case can type
        that many characters from outside it, and fails with `xhelper bind`'s "spare N" beyond."""
        keys = self.keys_of(text)
        if keys:
            r = self.x("xdotool", "key", "--delay", str(delay), *keys)
            check(r.returncode == 0, "xdotool did not type %r: %s" % (text, r.stderr))

    def keys_of(self, text):
        """The keys that type `text` (as `type_text` does), for `xdotool key` to press among
        others in one run."""
        syms = []
        for c in text:
            sym = TYPED_KEYSYMS.get(c)
            if sym is None:
                cp = ord(c)
                check(cp >= 0x20 and not 0x7f <= cp < 0xa0, "no key types %r" % c)
                # Latin-1 keysyms are the code point; the others are 0x1000000 + the code point
                sym = cp if cp < 0x100 else 0x1000000 + cp
            syms.append(sym)
        new = sorted(set(syms) - self.keysyms)
        if new:
            r = self.x(self.args.xhelper, "bind", *("0x%x" % s for s in new))
            check(r.returncode == 0, "no keys for %r: %s%s (%d keysyms bound before)" % (
                text, r.stdout, r.stderr, len(self.keysyms)))
            self.keysyms.update(new)
        return ["0x%x" % s for s in syms]

    def windows(self, visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", "^Marnet$"]
        return [int(w) for w in self.x(*argv).stdout.split()]

    def wait_window(self, count=1, timeout=TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            ws = self.windows()
            if len(ws) >= count:
                return ws
            for p in self.procs:
                if isinstance(p, Proc) and p.relaunches < 2 and p.refused_by_display():
                    p.launch_again()
            time.sleep(0.2)
        raise Failure("no visible window named Marnet")

    def info(self, wid):
        out = self.x("xwininfo", "-id", str(wid)).stdout
        get = lambda key: re.search(key + r":\s+(\S+)", out).group(1)
        return {"width": int(get("Width")), "height": int(get("Height")), "map": get("Map State")}

    def wait_map(self, wid, state, timeout=TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.info(wid)["map"] == state:
                return
            time.sleep(0.1)
        raise Failure("window %d never reached %s" % (wid, state))

    def close(self):
        for p in self.procs:
            if isinstance(p, Proc):
                p.kill()
            elif p.poll() is None:
                p.kill()
                p.wait()
        for p in (self.bus, self.xvfb):
            p.terminate()
            p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


# --- cases ----------------------------------------------------------------------------

def case_geometry(env):
    app = env.start()
    [wid] = env.wait_window()
    info = env.info(wid)
    check((info["width"], info["height"]) == (1320, 840), "size is %r" % (info,))
    hints = env.x(env.args.xhelper, "hints", str(wid)).stdout.strip()
    check(hints == "min 900 560", "minimum size: " + hints)
    check(app.p.poll() is None, "program still runs")


PROBE = r"""
(async () => {
  const h = window.webkit.messageHandlers.pelko;
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  say('href', location.href);
  say('title', document.title);
  try { say('ping', await h.postMessage({cmd: 'app_ping', args: {}})); }
  catch (e) { say('ping-err', String(e && e.message || e)); }
  try { await h.postMessage({cmd: 'plugin:window|set_size', args: {label: 'main'}}); say('set_size', 'allowed'); }
  catch (e) { say('set_size', String(e && e.message || e)); }
  try { await h.postMessage({cmd: 'plugin:global-shortcut|register', args: {}}); say('shortcut', 'allowed'); }
  catch (e) { say('shortcut', String(e && e.message || e)); }
  try { say('maximized', await h.postMessage({cmd: 'plugin:window|is_maximized', args: {label: 'main'}})); }
  catch (e) { say('maximized', 'err ' + String(e && e.message || e)); }
  try { await h.postMessage({cmd: 'no_such_command', args: {}}); say('unknown', 'ok'); }
  catch (e) { say('unknown', String(e && e.message || e)); }
  // A stored secret reaches the page, never the test log.
  try {
    const secret = 'Zq7-' + 'stored-secret';
    const view = await h.postMessage({cmd: 'profile_save', args: {
        profile: {id: '', name: 'p', group: '', host: '127.0.0.1', port: 1, user: 'u',
                  auth: 'password', keyPath: null}, secret}});
    const back = await h.postMessage({cmd: 'credential_get', args: {id: view.id}});
    say('secret', back === secret ? 'returned' : 'wrong');
    try {
      await h.postMessage({cmd: 'session_open', args: {req: {id: 't1', host: '127.0.0.1', port: 1,
          user: 'u', auth: {kind: 'password', password: 'Zq7-' + 'typed-secret'}}}});
    } catch (e) {}
    say('opened', 'tried');
  } catch (e) { say('secret', 'err ' + String(e && e.message || e)); }
  window.__inlineRan = false;
  const s = document.createElement('script');
  s.textContent = 'window.__inlineRan = true;';
  document.head.appendChild(s);
  let fetched = 'refused';
  try { await fetch('http://127.0.0.1:9/'); fetched = 'allowed'; } catch (e) {}
  say('fetch', fetched);
  const stored = localStorage.getItem('pelko.test.mark');
  localStorage.setItem('pelko.test.mark', 'kept');
  say('stored', stored);
  const opened = window.open('http://127.0.0.1:9/', '_blank');
  say('open', opened === null ? 'refused' : 'opened');
  setTimeout(() => {
    say('inline', window.__inlineRan ? 'ran' : 'blocked');
    location.href = 'http://127.0.0.1:9/elsewhere';
    setTimeout(() => say('after-nav', location.href), 800);
  }, 300);
})();
"""


# Page readiness and events as the page sees them, whichever page is embedded.
READY = r"""
(async () => {
  // Sees every event the host hands to the page, also when the page's own bridge
  // installs its receiver after this script ran.
  let inner = window.__pelkoEvent;
  const seen = (n, p) => {
    console.log('PROBE event ' + JSON.stringify([n, p]));
    if (typeof inner === 'function') inner(n, p);
  };
  Object.defineProperty(window, '__pelkoEvent', {
    configurable: true, get: () => seen, set: (f) => { inner = f; }});
  for (const event of ['hotkey:error', 'tray:new-connection']) {
    await window.webkit.messageHandlers.pelko.postMessage(
        {cmd: 'plugin:event|listen', args: {event, handler: 999}});
  }
  console.log('PROBE ready true');
})();
"""


# A line of the program's log on standard output.
LOG_LINE = r"^\[\d{4}-\d\d-\d\dT\S+Z (ERROR|WARN |INFO |DEBUG|TRACE) "


# The start of a page script that connects one tab by the fixture's key and waits until its
# shell shows a prompt (and, with `focused`, until its terminal has the keyboard); after it the
# script has `say`, `sleep`, the tab `tab` and its handle `h`. Fill in %(port)d and %(key)s.
def key_tab_start(focused=False):
    ready = " && document.hasFocus() && document.activeElement === h.term.textarea" if focused else ""
    return r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  while (!window.__shell || !window.__termHandles) await sleep(50);
  const shell = window.__shell;
  shell.getState().connect({title: 'probe', host: '127.0.0.1', port: %(port)d, user: 'pelko-key',
                            auth: {kind: 'key', keyPath: %(key)s, passphrase: null}});
  let h, tab;
  for (;;) {
    tab = shell.getState().tabs[0];
    h = tab && window.__termHandles.get(tab.id);
    if (h && h.term && tab.status === 'connected') {
      const b = h.term.buffer.active;
      if (/[$#] ?$/.test(b.getLine(b.baseY + b.cursorY).translateToString(true))""" + ready + r""") break;
    }
    await sleep(100);
  }
"""


def probe(app, key):
    return json.loads(app.wait_for(r"PROBE %s (.*)" % re.escape(key)).group(1))


def wait_file_content(folder, text, timeout=TIMEOUT):
    """Waits until some file under folder holds text (as UTF-8 or UTF-16)."""
    needles = [text.encode("utf-8"), text.encode("utf-16-le")]
    deadline = time.time() + timeout
    while time.time() < deadline:
        for root, _, names in os.walk(folder):
            for name in names:
                try:
                    with open(os.path.join(root, name), "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                if any(n in data for n in needles):
                    return
        time.sleep(0.1)
    raise Failure("%r never reached a file under %s" % (text, folder))


TOGGLE = r"\] toggle: visible=(\d) focused=(\d)$"


def toggles(app):
    """The window's hide/show decisions so far (needs PELKO_LOG with app=debug)."""
    return re.findall(TOGGLE, open(app.out_path, encoding="utf-8", errors="replace").read(), re.M)


def wait_toggles(app, count, timeout=TIMEOUT):
    """Waits until the window has made `count` hide/show decisions; returns them. Events
    reach the program in the order they were sent, so a later key press that is seen to
    be handled shows that every earlier one was handled too."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        seen = toggles(app)
        if len(seen) >= count:
            return seen
        if app.p.poll() is not None:
            break
        time.sleep(0.1)
    raise Failure("expected %d toggles, saw %r:\n%s" % (count, toggles(app), app.text()[-3000:]))


def case_page(env):
    app = env.start(script=PROBE)
    check(probe(app, "href") == "pelko://localhost/", "page origin")
    check(probe(app, "title") == "Marnet · Pelko", "page title")
    check(probe(app, "ping") == "pong", "app_ping round trip")
    check(probe(app, "set_size") == "Command plugin:window|set_size not allowed by ACL", "ACL text")
    check(probe(app, "shortcut") == "Command plugin:global-shortcut|register not allowed by ACL",
          "global-shortcut commands are not for the page")
    check(probe(app, "maximized") is False, "is_maximized answers")
    check(probe(app, "unknown") == "Command no_such_command not found", "unknown command")
    check(probe(app, "secret") == "returned", "credential_get answers the stored secret")
    probe(app, "opened")
    check("credential_get ok" in app.text(), "the answer is logged")
    check("stored-secret" not in app.text() and "typed-secret" not in app.text(),
          "secrets never reach the test log")
    check(probe(app, "inline") == "blocked", "inline script must be blocked by the policy")
    check(probe(app, "fetch") == "refused", "fetch to another origin must be refused")
    check(probe(app, "open") == "refused", "no new windows")
    check(probe(app, "stored") is None, "fresh storage")
    check(probe(app, "after-nav") == "pelko://localhost/", "the view must not leave the page")
    check(len(env.windows(visible=False)) >= 1 and len(env.windows()) == 1, "one window only")
    out = open(app.out_path, encoding="utf-8", errors="replace").read()
    check(not re.search(LOG_LINE, out, re.M), "no log without PELKO_LOG: " + out[-2000:])
    # Browser storage lives in the data folder and survives a restart: the engine writes
    # it on its own schedule, so the restart waits until the mark is on disk.
    wait_file_content(os.path.join(env.data, "Pelko", "webview"), "pelko.test.mark")
    app.p.terminate()
    app.wait_exit()
    check(os.path.isdir(os.path.join(env.data, "Pelko", "webview")), "view data under the data folder")
    again = env.start(name="again", script=PROBE)
    check(probe(again, "stored") == "kept", "browser storage must persist")


def case_single_instance(env):
    first = env.start(name="first")
    env.wait_window()
    # Without a display: only the line on standard error, exit code 0, no window.
    refused_data = os.path.join(env.tmp, "refused-data")
    os.makedirs(refused_data)
    second = env.start(name="second", VORNET_ALLOW_MULTI=None, DISPLAY=None, APPDATA=refused_data)
    check(second.wait_exit() == 0, "refused copy exits with 0")
    check("[single-instance] 已有实例在运行，本次启动退出" in second.text(), "refusal line")
    # The box names only what is there: no panel shows tray icons here, and the hotkey
    # is the one stored (the default while nothing is stored).
    check(refusal_box(second) == "Marnet已经在运行。\n\n窗口可能被收起了：按 Ctrl+Alt+T 唤出。",
          "box without a tray: %r" % refusal_box(second))
    check_refusal_texts(env)
    # With a display: the message box; closing it ends the copy with 0.
    third = env.start(name="third", VORNET_ALLOW_MULTI=None, APPDATA=refused_data)
    third.wait_for(r"已有实例在运行")
    deadline = time.time() + TIMEOUT
    boxes = []
    while time.time() < deadline and not boxes:
        boxes = [w for w in env.windows() if env.info(w)["width"] != 1320]
        time.sleep(0.2)
    check(boxes, "refusal message box shown")
    env.x(env.args.xhelper, "close", str(boxes[0]))
    check(third.wait_exit() == 0, "copy ends with 0 after the box closes")
    check(len(env.windows()) == 1, "no second main window")
    check(os.listdir(refused_data) == [], "a refused copy writes no data: %r" % os.listdir(refused_data))
    # VORNET_ALLOW_MULTI (even empty) lets a copy start.
    fourth = env.start(name="fourth", VORNET_ALLOW_MULTI="")
    env.wait_window(count=2)
    check(fourth.p.poll() is None and first.p.poll() is None, "both copies run")


def refusal_box(proc):
    """The text of the refusal message box, as the test log reports it."""
    return json.loads(proc.wait_for(r"\[single-instance\] box text: (.*)").group(1))


def check_refusal_texts(env):
    """The refusal box for each stored hotkey, without and with a tray host."""
    cases = [
        ({"hotkey": "Ctrl+Shift+F9"}, False, "窗口可能被收起了：按 Ctrl+Shift+F9 唤出。"),
        ({"hotkey": "  Alt + F2 "}, False, "窗口可能被收起了：按 Alt + F2 唤出。"),
        ({"hotkey": ""}, False, "请切换到它的窗口。"),
        ({"hotkey": "Ctrl+Alt"}, False, "请切换到它的窗口。"),
        ({"hotkey": "Ctrl+Shift+F9"}, True, "窗口可能收在系统托盘里：点托盘图标，或按 Ctrl+Shift+F9 唤出。"),
        ({"hotkey": ""}, True, "窗口可能收在系统托盘里：点托盘图标唤出。"),
    ]
    watcher = None
    for n, (settings, tray, hint) in enumerate(cases):
        if tray and watcher is None:
            watcher = env.spawn([sys.executable, "-c", WATCHER, "host"], "watcher", stdout=subprocess.PIPE)
            check(watcher.stdout.readline().strip() == b"watcher ready", "test watcher runs")
        data = os.path.join(env.tmp, "box-%d" % n)
        os.makedirs(os.path.join(data, "Pelko"))
        path = os.path.join(data, "Pelko", "settings.json")
        with open(path, "w") as f:
            json.dump(settings, f)
        before = open(path).read()
        copy = env.start(name="box-%d" % n, VORNET_ALLOW_MULTI=None, DISPLAY=None, APPDATA=data)
        check(copy.wait_exit() == 0, "refused copy exits with 0")
        text = refusal_box(copy)
        check(text == "Marnet已经在运行。\n\n" + hint, "box for %r, tray %s: %r" % (settings, tray, text))
        check(os.listdir(data) == ["Pelko"] and os.listdir(os.path.join(data, "Pelko")) == ["settings.json"]
              and open(path).read() == before, "the refused copy only read its settings")


def case_hotkey(env):
    app = env.start(script=READY, PELKO_LOG="app=debug,hotkey=trace")
    [wid] = env.wait_window()
    probe(app, "ready")
    # There is no window manager here: focus is given as a user's click would. --sync
    # waits until the X server moved the focus; the program sees that before any key
    # pressed later, as X delivers its events in order.
    def focus():
        env.x("xdotool", "windowfocus", "--sync", str(wid))
    focus()
    env.x("xdotool", "key", "ctrl+alt+t")
    env.wait_map(wid, "IsUnMapped")
    env.x("xdotool", "key", "ctrl+alt+t")
    env.wait_map(wid, "IsViewable")
    focus()
    # Held down with key repeat (the hold itself takes time: the repeats are what is
    # tested): one toggle only.
    env.x("xdotool", "keydown", "ctrl+alt+t")
    time.sleep(1.2)
    env.x("xdotool", "keyup", "ctrl+alt+t")
    env.wait_map(wid, "IsUnMapped")
    # CapsLock must not stop the combination. This press is handled after every repeat
    # of the hold, so the count of decisions is final once it shows the window.
    env.x("xdotool", "key", "Caps_Lock")
    env.x("xdotool", "key", "ctrl+alt+t")
    env.wait_map(wid, "IsViewable")
    check(len(wait_toggles(app, 4)) == 4, "holding the keys toggles once: %r" % (toggles(app),))
    env.x("xdotool", "key", "Caps_Lock")
    # Shown but another program has the focus: the combination brings the window to the
    # front instead of hiding it; the next press then hides it.
    other = env.spawn([env.args.xhelper, "window", "-"], "other",
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    other_id = int(other.stdout.readline())
    env.x("xdotool", "windowfocus", "--sync", str(other_id))
    env.x("xdotool", "key", "ctrl+alt+t")
    check(wait_toggles(app, 5)[4] == ("1", "0"), "seen as shown without the focus: %r" % (toggles(app),))
    check(env.info(wid)["map"] == "IsViewable", "a window behind another one is not hidden")
    env.x("xdotool", "key", "ctrl+alt+t")
    env.wait_map(wid, "IsUnMapped")
    check(app.p.poll() is None, "program still runs")
    # PELKO_LOG switches the log on, with its filter.
    out = open(app.out_path, encoding="utf-8", errors="replace").read()
    check(re.search(r"^\[\S+Z INFO  hotkey\] registered Ctrl\+Alt\+T$", out, re.M), "log line: " + out[-2000:])
    check(not re.search(r"^\[\S+Z \w+ +ipc\]", out, re.M), "targets outside the filter stay silent")


CHANGE = READY + r"""
(async () => {
  const set = async (accel) => {
    try { return await window.webkit.messageHandlers.pelko.postMessage({cmd: 'hotkey_set', args: {accel}}); }
    catch (e) { return 'err ' + String(e && e.message || e); }
  };
  console.log('PROBE set1 ' + JSON.stringify(await set('Ctrl+Alt+Y')));
  // The test hides and shows the window with the old combination, then resizes it to
  // say that it is done.
  await new Promise((done) => {
    const seen = () => { if (window.innerWidth === 1000) done(); };
    window.addEventListener('resize', seen);
    seen();
  });
  console.log('PROBE set2 ' + JSON.stringify(await set('  Ctrl+Alt+U ')));
})();
"""


def case_hotkey_change(env):
    holder = env.spawn([env.args.xhelper, "grab", "y", "ca"], "holder",
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    check(holder.stdout.readline().strip() == b"ready", "helper holds the grab")
    app = env.start(script=CHANGE, PELKO_LOG="app=debug")
    [wid] = env.wait_window()
    settings = os.path.join(env.data, "Pelko", "settings.json")

    def focus():
        env.x("xdotool", "windowfocus", "--sync", str(wid))

    # A taken combination: the registration text; Ctrl+Alt+T stays in force and stored.
    set1 = probe(app, "set1")
    check(set1.startswith("err Ctrl+Alt+Y 注册失败（可能已被其他程序占用）："), "taken: %r" % set1)
    check(not os.path.exists(settings) or json.load(open(settings)).get("hotkey", "Ctrl+Alt+T") == "Ctrl+Alt+T",
          "stored hotkey unchanged")
    focus()
    env.x("xdotool", "key", "ctrl+alt+t")
    env.wait_map(wid, "IsUnMapped")
    env.x("xdotool", "key", "ctrl+alt+t")
    env.wait_map(wid, "IsViewable")
    env.x("xdotool", "windowsize", "--sync", str(wid), "1000", "700")
    # A free one (trimmed by the command): answered with the settings, stored, and only
    # the new combination toggles from now on.
    set2 = probe(app, "set2")
    check(isinstance(set2, dict) and set2.get("hotkey") == "Ctrl+Alt+U", "changed: %r" % (set2,))
    check(json.load(open(settings)).get("hotkey") == "Ctrl+Alt+U", "stored")
    # The old combination first, then the new one: once the new one has hidden the
    # window, the old one (pressed before it) was seen and did nothing.
    focus()
    env.x("xdotool", "key", "ctrl+alt+t")
    env.x("xdotool", "key", "ctrl+alt+u")
    env.wait_map(wid, "IsUnMapped")
    check(len(wait_toggles(app, 3)) == 3, "the old combination is released: %r" % (toggles(app),))


DIALOGS = r"""
(async () => {
  const h = window.webkit.messageHandlers.pelko;
  const ask = async (cmd, options) => {
    try { return await h.postMessage({cmd, args: {options}}); }
    catch (e) { return 'err ' + String(e && e.message || e); }
  };
  // While a dialog is open the page and the back end keep answering.
  const pending = ask('plugin:dialog|open', {title: '选择一', defaultPath: '%(file)s'});
  console.log('PROBE ping ' + JSON.stringify(await h.postMessage({cmd: 'app_ping', args: {}})));
  console.log('PROBE open1 ' + JSON.stringify(await pending));
  console.log('PROBE open2 ' + JSON.stringify(await ask('plugin:dialog|open',
      {title: '选择二', multiple: true, filters: [{name: 'Xshell', extensions: ['xsh']}]})));
  console.log('PROBE save ' + JSON.stringify(await ask('plugin:dialog|save',
      {title: '保存三', defaultPath: '%(file)s'})));
})();
"""


def wait_titled(env, title, timeout=TIMEOUT):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ids = env.x("xdotool", "search", "--onlyvisible", "--name", "^" + title + "$").stdout.split()
        if ids:
            return int(ids[0])
        time.sleep(0.2)
    raise Failure("no window titled " + title)


def case_dialogs(env):
    picked = os.path.join(env.tmp, "pick.txt")
    with open(picked, "w") as f:
        f.write("x")
    app = env.start(script=DIALOGS % {"file": picked})
    env.wait_window()
    check(probe(app, "ping") == "pong", "the page is answered while a dialog is open")
    # Open with a default file: accepted as it is.
    d = wait_titled(env, "选择一")
    env.x("xdotool", "windowfocus", "--sync", str(d))
    env.x("xdotool", "key", "Return")
    check(probe(app, "open1") == picked, "open answers the chosen path")
    # Cancelled: null.
    d = wait_titled(env, "选择二")
    env.x(env.args.xhelper, "close", str(d))
    check(probe(app, "open2") is None, "a cancelled dialog answers null")
    # Save over an existing file asks first.
    d = wait_titled(env, "保存三")
    env.x("xdotool", "windowfocus", "--sync", str(d))
    env.x("xdotool", "key", "Return")
    deadline = time.time() + TIMEOUT
    confirm = None
    while time.time() < deadline and confirm is None:
        for w in env.x("xdotool", "search", "--onlyvisible", "--name", ".*").stdout.split():
            name = env.x("xdotool", "getwindowname", w).stdout.strip()
            if int(w) != d and name not in ("Marnet", "保存三") and env.info(int(w))["width"] > 50:
                confirm = int(w)
        time.sleep(0.2)
    check(confirm is not None, "overwrite confirmation shown")
    env.x("xdotool", "windowfocus", "--sync", str(confirm))
    time.sleep(PAUSE)  # the question takes no key typed in its first half second
    env.x("xdotool", "key", "Escape")
    env.x(env.args.xhelper, "close", str(d))
    check(probe(app, "save") is None, "declining the overwrite and closing answers null")
    check(open(picked).read() == "x", "nothing written by the dialog")


DRAG_SOURCE = r"""
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk
paths = sys.argv[1:]
win = Gtk.Window(title='drag-source')
win.move(0, 0)
win.set_default_size(120, 120)
box = Gtk.EventBox()
box.add(Gtk.Label(label='drag me'))
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new('text/uri-list', 0, 0)], Gdk.DragAction.COPY)
from urllib.parse import quote
def get(w, ctx, data, info, time):
    data.set_uris(['file://' + quote(p) for p in paths])
box.connect('drag-data-get', get)
win.connect('destroy', Gtk.main_quit)
win.show_all()
print('ready', flush=True)
Gtk.main()
"""


def case_drag_drop(env):
    files = [os.path.join(env.tmp, "a file.txt"), os.path.join(env.tmp, "文件夹")]
    open(files[0], "w").close()
    os.mkdir(files[1])
    app = env.start(PELKO_LOG="app=debug", script=READY.replace("['hotkey:error', 'tray:new-connection']",
                                         "['pelko://drag-enter', 'pelko://drag-over', "
                                         "'pelko://drag-drop', 'pelko://drag-leave']"))
    [wid] = env.wait_window()
    probe(app, "ready")
    href_before = "pelko://localhost/"
    env.x("xdotool", "windowmove", "--sync", str(wid), "300", "100")
    src = env.spawn([sys.executable, "-c", DRAG_SOURCE] + files, "source", stdout=subprocess.PIPE)
    check(src.stdout.readline().strip() == b"ready", "drag source up")
    env.wait_map(wait_titled(env, "drag-source"), "IsViewable")

    def events():
        return [json.loads(m) for m in re.findall(r"PROBE event (.*)", app.text())]

    def wait_event(name, payload_pred=lambda p: True):
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            if any(e[0] == name and payload_pred(e[1]) for e in events()):
                return
            time.sleep(0.1)
        raise Failure("no %s event: %r" % (name, [e[0] for e in events()]))

    x = env.x
    x("xdotool", "mousemove", "--sync", "60", "60")
    x("xdotool", "mousedown", "1")
    # A hand's path, in steps: the toolkit starts a drag once the pointer has moved far
    # enough while the button is held.
    for step in range(1, 12):
        x("xdotool", "mousemove", "--sync", str(60 + step * 40), str(60 + step * 25))
        time.sleep(0.05)
    x("xdotool", "mousemove", "--sync", "700", "400")
    wait_event("pelko://drag-enter")
    x("xdotool", "mousemove", "--sync", "710", "410")
    wait_event("pelko://drag-over", lambda p: p.get("position") == {"x": 710 - 300, "y": 410 - 100})
    x("xdotool", "mouseup", "1")
    wait_event("pelko://drag-drop")
    # A key press handled after the drop: whatever the drop led to has happened by then.
    x("xdotool", "windowfocus", "--sync", str(wid))
    x("xdotool", "key", "ctrl+alt+t")
    wait_toggles(app, 1)
    seen = events()
    names = [e[0] for e in seen]
    check("pelko://drag-enter" in names and "pelko://drag-drop" in names, "drag events: %r" % names)
    enter = seen[names.index("pelko://drag-enter")][1]
    drop = seen[names.index("pelko://drag-drop")][1]
    check(enter["paths"] == files and drop["paths"] == files, "real paths: %r" % (drop,))
    check(drop["position"] == {"x": 710 - 300, "y": 410 - 100}, "drop position: %r" % (drop,))
    check(names.index("pelko://drag-drop") == len(names) - 1, "no leave after the drop: %r" % names)
    check(env.windows(visible=False).count(wid) == 1, "still one main window")
    check(app.p.poll() is None, "the program runs on")
    check("navigation refused" not in app.text(), "the drop never tries to navigate the view")


# The file browser's main road: a session to a throwaway sshd, its system summary, a
# remote file downloaded through the save dialog into a folder typed there, and a local
# file dropped on the remote pane to upload it.
FILES_ROAD = READY.replace("['hotkey:error', 'tray:new-connection']", "[]") + r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  const until = async (f) => { for (;;) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 100)); } };
  const rect = (el) => { const b = el.getBoundingClientRect(); return {x: b.x, y: b.y, w: b.width, h: b.height}; };
  await until(() => window.__shell && window.__files && window.__inspect);
  window.__shell.getState().connect({title: 'road', host: '127.0.0.1', port: %(port)d, user: '%(user)s',
                                     auth: {kind: 'password', password: '%(password)s'}});
  const tab = await until(() => window.__shell.getState().tabs.find((t) => t.status !== 'connecting'));
  say('status', tab.status);
  window.__inspect.getState().setOpen(true);
  await until(() => document.querySelector('.si-badge'));
  say('summary', {badge: document.querySelector('.si-badge').textContent,
                  user: window.__inspect.getState().data[tab.id].user});
  document.querySelectorAll('.insp-seg .seg-item')[1].click();
  window.__files.getState().navRemote(tab.id, '%(folder)s');
  const row = await until(() => [...document.querySelectorAll('.fx-pane.is-remote .fx-row')]
      .find((r) => r.querySelector('.fx-name-text').textContent === 'remote.txt'));
  say('row', rect(row));
  const done = (name) => window.__files.getState().transfers.find((t) => t.name === name && t.state !== 'running');
  say('download', (await until(() => done('remote.txt'))).state);
  say('pane', rect(document.querySelector('.fx-pane.is-remote')));
  say('upload', (await until(() => done('dropped.txt'))).state);
  await until(() => window.__files.getState().remote[tab.id].entries.some((e) => e.name === 'dropped.txt'));
  say('listed', true);
})();
"""


def case_files_main_road(env):
    import hashlib
    import pwd
    port = start_sshd(env)
    user = pwd.getpwnam("pelko-pw")
    folder = os.path.join(user.pw_dir, "fx-window-%d" % os.getpid())
    os.mkdir(folder)
    try:
        remote_file = os.path.join(folder, "remote.txt")
        with open(remote_file, "wb") as f:
            f.write(os.urandom(300000))
        for p in (folder, remote_file):
            os.chown(p, user.pw_uid, user.pw_gid)
        dl = os.path.join(env.tmp, "downloads")
        os.mkdir(dl)
        dropped = os.path.join(env.tmp, "dropped.txt")
        with open(dropped, "wb") as f:
            f.write(os.urandom(200000))
        sha = lambda p: hashlib.sha256(open(p, "rb").read()).hexdigest()

        app = env.start(script=FILES_ROAD % {"port": port, "user": "pelko-pw",
                                             "password": os.environ.get("PELKO_FIXTURE_PASSWORD", "pelko-test-password"),
                                             "folder": folder})
        [wid] = env.wait_window()
        env.x("xdotool", "windowmove", "--sync", str(wid), "0", "0")
        check(probe(app, "status") == "connected", "the session opens")
        summary = probe(app, "summary")
        check(summary == {"badge": "DB", "user": "pelko-pw"}, "system summary: %r" % (summary,))

        # Download: a double click on the row, then the save dialog with a typed target.
        row = probe(app, "row")
        x, y = int(row["x"] + row["w"] / 3), int(row["y"] + row["h"] / 2)
        env.x("xdotool", "mousemove", "--sync", str(x), str(y))
        env.x("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
        # the name stands isolated (FSI … PDI) in the title
        d = wait_titled(env, "保存 \u2068remote.txt\u2069 到…")
        env.x("xdotool", "windowfocus", "--sync", str(d))
        time.sleep(0.5)
        target = os.path.join(dl, "saved.txt")
        env.x("xdotool", "key", "ctrl+a")
        env.type_text(target, delay=20)
        time.sleep(0.3)
        env.x("xdotool", "key", "Return")
        check(probe(app, "download") == "done", "the download ends done")
        check(sha(target) == sha(remote_file), "the saved file is the remote one")

        # Upload: a local file dragged from another program onto the remote pane.
        pane = probe(app, "pane")
        src = env.spawn([sys.executable, "-c", DRAG_SOURCE, dropped], "source", stdout=subprocess.PIPE)
        check(src.stdout.readline().strip() == b"ready", "drag source up")
        source_win = wait_titled(env, "drag-source")
        env.x("xdotool", "windowmove", "--sync", str(source_win), "0", "700")
        time.sleep(0.8)
        tx, ty = int(pane["x"] + pane["w"] / 2), int(pane["y"] + pane["h"] / 2)
        env.x("xdotool", "mousemove", "--sync", "60", "760")
        env.x("xdotool", "mousedown", "1")
        for step in range(1, 13):
            env.x("xdotool", "mousemove", "--sync", str(60 + (tx - 60) * step // 12), str(760 + (ty - 760) * step // 12))
            time.sleep(0.05)
        env.x("xdotool", "mousemove", "--sync", str(tx + 5), str(ty + 5))
        time.sleep(0.3)
        env.x("xdotool", "mouseup", "1")
        check(probe(app, "upload") == "done", "the dropped file uploads")
        probe(app, "listed")
        check(sha(os.path.join(folder, "dropped.txt")) == sha(dropped), "the uploaded file is the local one")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def case_hotkey_taken(env):
    holder = env.spawn([env.args.xhelper, "grab", "y", "ca"], "holder",
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    check(holder.stdout.readline().strip() == b"ready", "helper holds the grab")
    unknown = "as a valid key for hotkey, if you feel like it should be, please report this to "
    cases = [
        ("Ctrl+Alt+Y", "Ctrl+Alt+Y 注册失败（可能已被其他程序占用）："),
        ("", "快捷键格式无效：（Couldn't recognize \"\" " + unknown),
        (" F5", "快捷键格式无效： F5（Couldn't recognize \" F5\" " + unknown),  # used as stored
    ]
    for n, (stored, prefix) in enumerate(cases):
        data = os.path.join(env.tmp, "appdata-%d" % n)
        settings = os.path.join(data, "Pelko", "settings.json")
        seed_settings(data, hotkey=stored)
        app = env.start(name="app-%d" % n, script=READY, APPDATA=data)
        m = app.wait_for(r"\[hotkey\] (.*)")
        text = m.group(1)
        check(text.startswith(prefix), "message for %r: %s" % (stored, text))
        [wid] = env.wait_window()
        # Kept until the page subscribed, then delivered to it, once.
        check(probe(app, "event") == ["hotkey:error", text], "hotkey:error reaches the page")
        # Every subscription is made before the page reports ready.
        probe(app, "ready")
        check(app.text().count("PROBE event") == 1, "delivered once")
        check(app.p.poll() is None, "the program runs on without a hotkey")
        check(json.load(open(settings)).get("hotkey") == stored, "the stored setting is kept")
        app.kill()
        deadline = time.time() + TIMEOUT
        while env.windows() and time.time() < deadline:
            time.sleep(0.1)


# A store file that cannot be read at start: set aside at once, and the page hears of it
# once, naming the file and its kept original, also though it subscribed later.
STORE_NOTICE = READY.replace("['hotkey:error', 'tray:new-connection']", "['store:write-failed']")


def case_store_damaged(env):
    data = os.path.join(env.tmp, "appdata-damaged")
    folder = os.path.join(data, "Pelko")
    os.makedirs(folder)
    damaged = b'{"version":1,"profiles":[{"id":"a","name":"\xff","host":"h","user":"u"}]}'
    with open(os.path.join(folder, "profiles.json"), "wb") as f:
        f.write(damaged)
    app = env.start(script=STORE_NOTICE, APPDATA=data)
    env.wait_window()
    name, text = probe(app, "event")
    probe(app, "ready")
    kept = [n for n in os.listdir(folder) if n.startswith("profiles.json.corrupt-")]
    check(len(kept) == 1, "set aside at start: %r" % os.listdir(folder))
    with open(os.path.join(folder, kept[0]), "rb") as f:
        check(f.read() == damaged, "the original is kept byte for byte")
    check(name == "store:write-failed", "the notice comes as the store's event: %s" % name)
    check(os.path.join(folder, "profiles.json") + " 已损坏" in text, "names the file: %s" % text)
    check("原文件已保留为 " + os.path.join(folder, kept[0]) in text, "names the copy: %s" % text)
    check(app.text().count("PROBE event") == 1, "told once")


# A StatusNotifier watcher on the test bus: "host" or "nohost" says whether a panel shows
# the icons; "slow" after it makes each answer about the host take 1.5 s.
WATCHER = r"""
import sys, time
from gi.repository import Gio, GLib
XML = '''<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>'''
items = []
def call(conn, sender, path, iface, method, params, inv):
    if method == 'RegisterStatusNotifierItem':
        arg = params.unpack()[0]
        path = arg if arg.startswith('/') else '/StatusNotifierItem'
        items.append(sender + path)
        print('item', sender, path, flush=True)
    inv.return_value(None)
def prop(conn, sender, path, iface, name):
    if name == 'RegisteredStatusNotifierItems': return GLib.Variant('as', items)
    if name == 'IsStatusNotifierHostRegistered':
        if sys.argv[2:] == ['slow']: time.sleep(1.5)
        return GLib.Variant('b', sys.argv[1] == 'host')
    return GLib.Variant('i', 0)
def acquired(conn, name):
    conn.register_object('/StatusNotifierWatcher', Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, prop, None)
def owned(conn, name):
    print('watcher ready', flush=True)
Gio.bus_own_name(Gio.BusType.SESSION, 'org.kde.StatusNotifierWatcher', 0, acquired, owned, None)
GLib.MainLoop().run()
"""


def click_menu(env, sender, path, label):
    """Activates one item of the tray menu through the item's dbusmenu."""
    from gi.repository import Gio, GLib
    bus = Gio.DBusConnection.new_for_address_sync(
        env.bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    def call(obj, iface, method, args, reply):
        return bus.call_sync(sender, obj, iface, method, args, GLib.VariantType(reply) if reply else None,
                             Gio.DBusCallFlags.NONE, 5000, None)
    menu = call(path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)").unpack()[0]
    title = call(path, "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Title")), "(v)").unpack()[0]
    check(title == "Marnet Pelko · SSH 终端", "tray title: " + title)
    item_id = call(path, "org.freedesktop.DBus.Properties", "Get",
                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Id")), "(v)").unpack()[0]
    check(item_id == "vornet-tray", "tray id: " + item_id)
    layout = call(menu, "com.canonical.dbusmenu", "GetLayout",
                  GLib.Variant("(iias)", (0, -1, [])), None).unpack()[1]
    labels, item_id = [], None
    for child in layout[2]:
        cid, props, _ = child
        text = props.get("label", "")
        labels.append(text or props.get("type", ""))
        if text == label:
            item_id = cid
    check(labels == ["显示 / 隐藏窗口", "新建连接", "separator", "退出Marnet"], "menu: %r" % (labels,))
    try:
        call(menu, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)), None)
    except GLib.Error as e:
        # Quitting may end the program before the menu event is answered.
        check("NoReply" in str(e) or "ServiceUnknown" in str(e), "menu event: %s" % e)


# Opens the settings panel and reports whether the window said it has a tray, the foot's
# lines and how many lines each takes in this engine with the fonts of this system.
FOOT = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  say('tray', window.__pelkoTray === undefined ? 'unset' : window.__pelkoTray);
  const until = async (f) => {
    for (let i = 0; i < 1200; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); }
    return null;
  };
  const button = await until(() => document.querySelector('button[aria-label="外观与终端设置"]'));
  button.click();
  const foot = await until(() => document.querySelector('.sp-foot'));
  await document.fonts.ready;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const rows = [...foot.children];
  say('foot', {
    texts: rows.map((el) => el.textContent),
    lines: rows.map((el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight))),
  });
  window.__footReported = true;
})();
"""

NO_TRAY_LINE = "[tray] 没有系统托盘（未找到 StatusNotifier 宿主）：关闭窗口会退出程序"


def screenshot(env, wid, name):
    """Saves the window as PNG in the test folder (and in $PELKO_TEST_SHOTS when set)."""
    code = ("import sys, gi\ngi.require_version('Gdk', '3.0')\nfrom gi.repository import Gdk\n"
            "w = Gdk.get_default_root_window()\n"
            "x, y, wd, ht = [int(v) for v in sys.argv[2:6]]\n"
            "Gdk.pixbuf_get_from_window(w, x, y, wd, ht).savev(sys.argv[1], 'png', [], [])\n")
    geo = env.x("xdotool", "getwindowgeometry", "--shell", str(wid)).stdout
    g = dict(line.split("=", 1) for line in geo.split())
    path = os.path.join(os.environ.get("PELKO_TEST_SHOTS") or env.tmp, name + ".png")
    subprocess.run([sys.executable, "-c", code, path, g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]],
                   env=env.env(), check=True, timeout=30)
    return path


def check_foot(env, app, wid, tray):
    check(probe(app, "tray") is tray, "the window tells the page whether there is a tray")
    foot = probe(app, "foot")
    second = "关闭窗口会收进托盘，退出请用托盘菜单" if tray else "没有系统托盘：关闭窗口会退出程序"
    check(foot["texts"] == ["Ctrl+Space 补全 · Ctrl+R 历史 · Ctrl+F 查找 · Ctrl+± 字号", second],
          "settings foot: %r" % foot)
    # Each line of the foot fits on one line of the 330 px panel, as in Chromium.
    if foot["lines"] != [1, 1]:
        seen = " (see %s)" % screenshot(env, wid, "settings-foot") if wid is not None else ""
        raise Failure("settings foot wraps: %r%s" % (foot, seen))


def case_tray(env):
    watcher = env.spawn([sys.executable, "-c", WATCHER, "host"], "watcher", stdout=subprocess.PIPE)
    check(watcher.stdout.readline().strip() == b"watcher ready", "test watcher runs")
    app = env.start(script=READY + FOOT)
    [wid] = env.wait_window()
    check_foot(env, app, wid, True)
    line = watcher.stdout.readline().decode().split()
    check(line and line[0] == "item", "tray item registered with the watcher")
    sender, path = line[1], line[2]
    probe(app, "ready")
    env.x(env.args.xhelper, "close", str(wid))
    env.wait_map(wid, "IsUnMapped")
    check(app.p.poll() is None, "close hides the window while the tray is present")
    # "新建连接" brings the window back and tells the page.
    click_menu(env, sender, path, "新建连接")
    env.wait_map(wid, "IsViewable")
    check(probe(app, "event") == ["tray:new-connection", None], "tray:new-connection reaches the page")
    # It came back with the focus: the hotkey now puts it away.
    env.x("xdotool", "key", "ctrl+alt+t")
    env.wait_map(wid, "IsUnMapped")
    click_menu(env, sender, path, "退出Marnet")
    check(app.wait_exit() == 0, "tray quit ends with 0")
    check("[tray]" not in app.text(), "nothing reported about the tray")


def case_tray_no_host(env):
    tray_no_host(env)


def case_tray_no_host_slow(env):
    # The page starts only once the watcher has answered, so it is told the answer.
    tray_no_host(env, "slow")


def tray_no_host(env, *watcher_args):
    # A watcher runs and takes the item, but no host shows it: nobody could bring a
    # hidden window back, so closing ends the program.
    watcher = env.spawn([sys.executable, "-c", WATCHER, "nohost", *watcher_args], "watcher",
                        stdout=subprocess.PIPE)
    check(watcher.stdout.readline().strip() == b"watcher ready", "test watcher runs")
    app = env.start(script=FOOT, PELKO_LOG="tray=info")
    [wid] = env.wait_window()
    line = watcher.stdout.readline().decode().split()
    check(line and line[0] == "item", "tray item registered with the watcher")
    # The program has seen its registration answered: only the missing host decides.
    app.wait_for(r"tray\] registered with the StatusNotifier watcher")
    check_foot(env, app, wid, False)
    env.x(env.args.xhelper, "close", str(wid))
    check(app.wait_exit() == 0, "close ends the program with 0")
    check(app.text().count(NO_TRAY_LINE) == 1, "the missing tray is reported once:\n" + app.text()[-2000:])


def case_no_tray(env):
    app = env.start(script=FOOT + "\n(async () => {"
                           "  while (!window.__footReported) await new Promise((r) => setTimeout(r, 50));"
                           "  window.webkit.messageHandlers.pelko.postMessage("
                           "{cmd: 'plugin:window|close', args: {label: 'main'}});"
                           "})();")
    # The page closes the window as soon as it has reported the foot: on a loaded machine the
    # window can be gone before a look for it comes round, so the foot is read without it.
    check_foot(env, app, None, False)
    check(app.wait_exit() == 0, "without a tray host the page's close ends the program with 0")
    check(app.text().count(NO_TRAY_LINE) == 1, "the missing tray is reported once:\n" + app.text()[-2000:])
    check("创建托盘失败" not in app.text(), "the tray itself was built")


def case_app_quit(env):
    app = env.start(script="window.webkit.messageHandlers.pelko.postMessage({cmd: 'app_quit', args: {}});")
    check(app.wait_exit() == 0, "app_quit ends the program with 0")


# The session list's main road: a saved profile clicked in the list opens its tab, which
# reaches "connected" against a throwaway sshd.
MAIN_ROAD = r"""
(async () => {
  const h = window.webkit.messageHandlers.pelko;
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  const until = async (fn) => { for (;;) { const v = await fn(); if (v) return v; await new Promise((r) => setTimeout(r, 100)); } };
  const item = await until(() => document.querySelector('.sess'));
  const box = item.getBoundingClientRect();
  say('item', {name: item.querySelector('.sess-name').textContent,
               x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2)});
  const tab = await until(() => window.__shell && window.__shell.getState().tabs[0]);
  say('tab', {title: tab.title, profileId: tab.profileId});
  const status = await until(() => {
    const t = window.__shell.getState().tabs[0];
    return t && t.status !== 'connecting' && t.status;
  });
  say('status', status);
  say('online', document.querySelector('.sess.is-online') !== null);
  say('sessions', (await h.postMessage({cmd: 'session_list', args: {}})).map((x) => x.id === tab.id));
})();
"""


# The terminal's main road: a connection opened through the page's shell store, a command
# typed with real key presses, the window resized (the shell's terminal follows), and a
# line copied and pasted with the terminal's keys. The script reports what the terminal
# shows and the tab's size, and selects the line that the test then copies.
TERMINAL = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  while (!window.__shell || !window.__termHandles) await new Promise((r) => setTimeout(r, 50));
  const shell = window.__shell;
  shell.getState().connect({title: 'road', host: '127.0.0.1', port: %(port)d, user: '%(user)s',
                            auth: {kind: 'password', password: '%(password)s'}});
  let id = null, lastScreen = '', lastSize = '', lastStatus = '', selected = false, focused = false;
  setInterval(() => {
    const tab = shell.getState().tabs[0];
    if (!tab) return;
    id = tab.id;
    if (tab.status !== lastStatus) { lastStatus = tab.status; say('status', tab.status); }
    const size = tab.rows + ' ' + tab.cols;
    if (size !== lastSize) { lastSize = size; say('size', size); }
    const h = window.__termHandles.get(id);
    if (!h || !h.term) return;
    if (!focused && document.hasFocus() && document.activeElement === h.term.textarea) {
      focused = true;
      say('focused', id);
    }
    const b = h.term.buffer.active, lines = [];
    for (let y = 0; y < b.length; y++) {
      const t = b.getLine(y).translateToString(true);
      if (t) lines.push(t);
    }
    const text = lines.slice(-40).join('\n');
    if (text !== lastScreen) { lastScreen = text; say('screen', text); }
    if (!selected) {
      for (let y = 0; y < b.length; y++) {
        if (b.getLine(y).translateToString(true) === 'echo PASTE-OK') {
          selected = true;
          h.term.select(0, y, 13);
          say('selected', h.term.getSelection());
        }
      }
    }
  }, 100);
})();
"""


# Follows the update dialog: reports each phase, the progress shown while downloading and
# where the dialog's buttons are, so the test can press them for real.
UPDATE = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  const until = async (f) => {
    for (let i = 0; i < 1200; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); }
    return null;
  };
  const store = await until(() => window.__update);
  let last = store.getState().phase;
  say('phase', last);
  store.subscribe((s) => {
    if (s.phase !== last) { last = s.phase; say('phase', last); }
    if (s.phase === 'downloading' && s.done > 0) say('progress', s.done);
  });
  const title = await until(() => document.querySelector('.modal.is-update .modal-title'));
  say('title', title.textContent);
  const r = [...document.querySelectorAll('.modal.is-update .modal-foot button')]
      .find((b) => b.textContent === '下载并安装').getBoundingClientRect();
  say('install-at', [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]);
})();
"""


SESSION_QUIT = r"""
(async () => {
  const h = window.webkit.messageHandlers.pelko;
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  // The page's own scripts may still be starting when this runs.
  for (let i = 0; i < 400 && typeof window.__api === 'undefined'; i++) await new Promise((r) => setTimeout(r, 50));
  say('hooks', typeof window.__api);
  let out = '';
  const inner = window.__pelkoEvent;
  window.__pelkoEvent = (n, p) => {
    if (n === 'session_event' && p.id === 'q1' && p.type === 'data') out += atob(p.bytes);
    if (typeof inner === 'function') inner(n, p);
  };
  await h.postMessage({cmd: 'plugin:event|listen', args: {event: 'session_event', handler: 997}});
  const bytes = (s) => Array.from(new TextEncoder().encode(s));
  try {
    const info = await h.postMessage({cmd: 'session_open', args: {req: {id: 'q1', host: '127.0.0.1',
        port: %(port)d, user: 'pelko-pw', auth: {kind: 'password', password: '%(password)s'}}}});
    say('opened', info.state);
  } catch (e) { say('opened', 'err ' + String(e && e.message || e)); return; }
  await h.postMessage({cmd: 'session_write', args: {id: 'q1', bytes: bytes('echo mark-$((6*7))\n')}});
  while (!out.includes('mark-42')) await new Promise((r) => setTimeout(r, 50));
  say('echoed', true);
  // Keystrokes still queued when the quit comes.
  h.postMessage({cmd: 'session_write', args: {id: 'q1', bytes: bytes('echo queued\n')}});
  h.postMessage(%(quit)s);
})();
"""


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def case_sessions_main_road(env):
    # A key login: sshd reads the authorized keys as the logging-in user, so its folder must
    # not sit inside the test's private one.
    server_dir = tempfile.mkdtemp(prefix="pelko-window-sshd-")
    try:
        main_road(env, server_dir)
    finally:
        shutil.rmtree(server_dir, ignore_errors=True)


def fixture_key():
    """The key user's ed25519 private key (the fixture users are made on the first call)."""
    keys = subprocess.run([os.path.join(FIXTURES, "ssh-users")], capture_output=True, text=True,
                          timeout=120).stdout.strip()
    return os.path.join(keys, "id_ed25519")


def seed_key_profile(env, port, name, key=None):
    """Stores one saved connection "p_1" named `name` to the key user on 127.0.0.1:`port`, with
    `key` (the fixture's key without a passphrase unless given)."""
    os.makedirs(os.path.join(env.data, "Pelko"), exist_ok=True)
    with open(os.path.join(env.data, "Pelko", "profiles.json"), "w") as f:
        json.dump({"version": 1, "profiles": [{
            "id": "p_1", "name": name, "group": "", "host": "127.0.0.1", "port": port,
            "user": "pelko-key", "auth": "key", "keyPath": key or fixture_key()}]}, f)


def main_road(env, server_dir):
    port = start_sshd(env, server_dir)
    seed_key_profile(env, port, "测试服务器")
    app = env.start(script=MAIN_ROAD)
    [wid] = env.wait_window()
    item = probe(app, "item")
    check(item["name"] == "测试服务器", "the saved profile is listed: %r" % (item,))
    # A real click on the item, as a user makes it.
    env.x("xdotool", "windowfocus", "--sync", str(wid))
    env.x("xdotool", "mousemove", "--window", str(wid), "--sync", str(item["x"]), str(item["y"]))
    env.x("xdotool", "click", "1")
    check(probe(app, "tab") == {"title": "测试服务器", "profileId": "p_1"}, "its tab opened")
    status = probe(app, "status")
    check(status == "connected", "the tab reached connected, not %r:\n%s" % (status, app.text()[-3000:]))
    check(probe(app, "online") is True, "the list marks the profile online")
    check(probe(app, "sessions") == [True], "one session in the back end, under the tab's id")


def case_terminal_main_road(env):
    port = start_sshd(env)
    password = os.environ.get("PELKO_FIXTURE_PASSWORD", "pelko-test-password")
    app = env.start(script=TERMINAL % {"port": port, "user": "pelko-pw", "password": password})
    [wid] = env.wait_window()
    app.wait_for(r'PROBE status "connected"')
    def screen_has(line):
        return app.wait_for(r"PROBE screen .*\\n%s(\\n|\")" % re.escape(line))
    def last(key):
        found = re.findall(r"PROBE %s (.*)" % key, app.text())
        return json.loads(found[-1]) if found else None
    env.x("xdotool", "windowfocus", "--sync", str(wid))
    app.wait_for(r"PROBE focused")
    app.wait_for(r'PROBE screen .*\$ ?"')
    env.type_text("echo $((6*7))", delay=30)
    env.x("xdotool", "key", "Return")
    screen_has("42")

    # a smaller window: the pane's size changes and the shell's terminal follows it
    before = last("size")
    env.x("xdotool", "windowsize", "--sync", str(wid), "1000", "640")
    deadline = time.time() + TIMEOUT
    while last("size") == before and time.time() < deadline:
        time.sleep(0.1)
    size = last("size")
    check(size != before, "the pane's size follows the window: %r" % size)
    env.type_text("stty size", delay=30)
    env.x("xdotool", "key", "Return")
    screen_has(size)

    # copy a line with Ctrl+Shift+C and paste it back with Ctrl+Shift+V
    env.type_text("echo 'echo PASTE-'OK", delay=30)
    env.x("xdotool", "key", "Return")
    screen_has("echo PASTE-OK")
    app.wait_for(r'PROBE selected "echo PASTE-OK"')
    env.x("xdotool", "key", "ctrl+shift+c")
    # the copy is done once other programs see it on the clipboard
    deadline = time.time() + TIMEOUT
    while env.x("xclip", "-o", "-selection", "clipboard").stdout != "echo PASTE-OK":
        check(time.time() < deadline, "the copy never reached the clipboard")
        time.sleep(0.1)
    env.x("xdotool", "key", "ctrl+shift+v")
    app.wait_for(r"PROBE screen .*\\n[^\\]*\$ echo PASTE-OK\"")
    env.x("xdotool", "key", "Return")
    screen_has("PASTE-OK")
    check(app.p.poll() is None, "program still runs")


def https_source(env):
    """The self-update tests' HTTPS server in a folder of its own: (folder, port)."""
    d = os.path.join(env.tmp, "https")
    os.makedirs(d)
    server = env.spawn([sys.executable, os.path.join(HERE, "..", "..", "scripts", "fixtures", "https_server.py"), d],
                       "https", stdout=subprocess.PIPE)
    line = server.stdout.readline().decode().split()
    check(line and line[0] == "READY", "HTTPS test server runs")
    return d, int(line[1])


def case_update(env):
    # The update source and the installer: a script that records how it was started.
    d, port = https_source(env)
    ran = os.path.join(env.tmp, "installer-ran.txt")
    script = ("#!/bin/sh\nprintf '%%s|' \"$#\" \"$@\" > '%s.tmp'\nmv '%s.tmp' '%s'\nexit 0\n" % (ran, ran, ran)).encode()
    body = script + b"#" * 600000
    with open(os.path.join(d, "setup.bin"), "wb") as f:
        f.write(body)
    import hashlib
    url = "https://127.0.0.1:%d/dl/Pelko%%20Setup.exe?sig=1" % port
    manifest = {"version": "0.8.0", "notes": "", "pub_date": "",
                "platforms": {"windows-x86_64": {"url": url, "size": len(body),
                                                 "sha256": hashlib.sha256(body).hexdigest()}}}
    with open(os.path.join(d, "routes.json"), "w") as f:
        json.dump({"/latest.json": {"body": json.dumps(manifest)},
                   "/dl/Pelko%20Setup.exe": {"body_file": "setup.bin", "chunk": 32768, "interval_ms": 40,
                                             "stall_after": 300000, "stall_ms": 2500}}, f)
    seed_settings(env.data, updateUrl="https://127.0.0.1:%d/latest.json" % port, autoCheckUpdate=True)
    # The program trusts the system's CA file only: in a private mount namespace of its own,
    # the test CA is bound over it.
    trust = ["unshare", "--user", "--map-root-user", "--mount", "--", "sh", "-c",
             'mount --bind "$1" "$2" || exit 97; shift 2; exec "$@"', "sh",
             os.path.join(d, "ca.pem"), "/etc/ssl/certs/ca-certificates.crt"]
    app = env.start(script=UPDATE, launcher=trust)
    [wid] = env.wait_window()
    # The start-up check finds the new version and opens the dialog directly.
    check(probe(app, "title") == "发现新版本 0.8.0", "start-up check opens the dialog")
    x, y = probe(app, "install-at")
    env.x("xdotool", "windowfocus", "--sync", str(wid))
    geo = env.x("xdotool", "getwindowgeometry", "--shell", str(wid)).stdout
    g = dict(line.split("=", 1) for line in geo.split())
    env.x("xdotool", "mousemove", "--sync", str(int(g["X"]) + x), str(int(g["Y"]) + y))
    env.x("xdotool", "click", "1")
    app.wait_for(r"PROBE progress \d+")
    # Busy: Esc does not close it.
    env.x("xdotool", "key", "Escape")
    check(app.wait_exit() == 0, "the program ends after starting the installer")
    phases = [json.loads(m) for m in re.findall(r"PROBE phase (.*)", app.text())]
    check(phases == ["idle", "available", "downloading", "installing"], "phases: %r" % phases)
    done = [int(m) for m in re.findall(r"PROBE progress (\d+)", app.text())]
    check(done and done == sorted(done) and done[-1] == len(body), "progress: %r" % done[-5:])
    check(open(ran).read() == "3|/UPDATE|/S|/R|", "installer arguments")
    saved = os.path.join(env.data, "Pelko", "updates", "Pelko Setup.exe")
    check(open(saved, "rb").read() == body, "installer saved under its decoded name")

# --- the command-history main road -------------------------------------------------------

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts", "fixtures")

HISTORY_WATCH = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  const cfg = %s;
  while (!window.__shell || !window.__termHandles) await new Promise((r) => setTimeout(r, 100));
  const before = window.__shell.getState().tabs.map((t) => t.id);
  void window.__shell.getState().connect({ title: '', host: cfg.host, port: cfg.port, user: cfg.user,
    auth: { kind: 'password', password: cfg.password } });
  let id = '';
  for (;;) {
    const tab = window.__shell.getState().tabs.find((t) => !before.includes(t.id));
    if (tab && tab.status === 'connected' && window.__termHandles.get(tab.id)) { id = tab.id; break; }
    if (tab && tab.status === 'error') { say('open-failed', tab.error); return; }
    await new Promise((r) => setTimeout(r, 100));
  }
  const h = window.__termHandles.get(id);
  h.focus();
  const scope = cfg.user + '@' + cfg.host + ':' + cfg.port;
  let last = '';
  let lastScreen = '';
  let wasSecret = false;
  for (;;) {
    const b = h.term.buffer.active;
    const rows = [];
    for (let i = 0; i < b.length; i++) rows.push(b.getLine(i).translateToString(true));
    const text = rows.join('\n');
    const prompt = /[$#] $/.test(rows[b.baseY + b.cursorY] || '');
    const secret = !!window.__termProbes.get(id).debug().secret;
    if (secret && !wasSecret) say('secret', true);
    wasSecret = secret;
    const screen = JSON.stringify({ prompt, got: (text.match(/got-\d+/g) || []).pop() || null });
    if (screen !== lastScreen) { lastScreen = screen; say('screen', JSON.parse(screen)); }
    const list = (await window.__api.historyList(scope, 300)).map((e) => e.cmd);
    const now = JSON.stringify(list);
    if (now !== last) { last = now; say('history', list); }
    await new Promise((r) => setTimeout(r, 150));
  }
})();
"""




def start_sshd(env, sdir=None):
    keys = subprocess.run([os.path.join(FIXTURES, "ssh-users")], capture_output=True, text=True, timeout=120)
    check(keys.returncode == 0, "ssh-users: " + keys.stderr)
    sdir = sdir or os.path.join(env.tmp, "sshd")
    port = free_port()
    env.spawn([os.path.join(FIXTURES, "ssh-server"), "openssh", sdir, str(port)], "sshd",
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + TIMEOUT
    import socket
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as c:
                if c.recv(4).startswith(b"SSH-"):
                    return port
        except OSError:
            pass
        time.sleep(0.2)
    raise Failure("sshd did not start")


def latest(app, key):
    found = re.findall(r"PROBE %s (.*)" % re.escape(key), app.text())
    return json.loads(found[-1]) if found else None


def wait_probe(app, key, pred, what, timeout=TIMEOUT):
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = latest(app, key)
        if v is not None and pred(v):
            return v
        if app.p.poll() is not None:
            break
        time.sleep(0.2)
    raise Failure("%s (last %s: %r)" % (what, key, latest(app, key)))


def case_history_main_road(env):
    """A command typed with real key presses lands in the history; a password answer does not."""
    port = start_sshd(env)
    cfg = {"host": "127.0.0.1", "port": port, "user": "pelko-pw",
           "password": os.environ.get("PELKO_FIXTURE_PASSWORD", "pelko-test-password")}
    app = env.start(script=HISTORY_WATCH % json.dumps(cfg))
    [wid] = env.wait_window()
    env.x("xdotool", "windowfocus", "--sync", str(wid))
    wait_probe(app, "screen", lambda v: v["prompt"], "shell prompt shown")
    check(latest(app, "open-failed") is None, "session opened")

    def type_line(text):
        # real key presses into the focused window (no synthetic events sent to it)
        env.x("xdotool", "windowfocus", "--sync", str(wid))
        env.type_text(text, delay=40)
        env.x("xdotool", "key", "Return")

    type_line("echo main-road-1")
    wait_probe(app, "history", lambda v: "echo main-road-1" in v, "typed command recorded")

    type_line('read -s -p "Pass""word: " pw; echo got-${#pw}')
    wait_probe(app, "secret", lambda v: v is True, "password prompt recognised")
    type_line("hunter2x")
    wait_probe(app, "screen", lambda v: v["got"] == "got-8" and v["prompt"], "password answer read by the shell")
    type_line("echo main-road-2")
    final = wait_probe(app, "history", lambda v: "echo main-road-2" in v, "second command recorded")
    check(not any("hunter2x" in c for c in final), "password answer kept out of the history: %r" % final)
    check(final[0] == "echo main-road-2" and "echo main-road-1" in final, "history order: %r" % final)


def start_logged_sshd(env, name):
    """An sshd that logs what it does: (process, port, log path)."""
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    folder = os.path.join(env.tmp, name)
    log = open(os.path.join(env.tmp, name + ".log"), "wb")
    server = env.spawn([os.path.join(HERE, "..", "..", "scripts", "fixtures", "ssh-server"), "openssh",
                        folder, str(port), "--log-level", "VERBOSE"], name, stderr=log, stdout=log)
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return server, port, log.name
        except OSError:
            check(server.poll() is None, "sshd ended: " + open(log.name, errors="replace").read())
            time.sleep(0.1)
    raise Failure("sshd did not listen")


def case_quit_ends_sessions(env):
    # Each way of quitting ends the program through its orderly end (the App's parts end in
    # reverse, the session manager closes every session) instead of leaving the process:
    # the end runs and finishes in time, and the open session is gone on the server side,
    # connection and shell alike.
    quits = {
        "app_quit": "{cmd: 'app_quit', args: {}}",
        "close": "{cmd: 'plugin:window|close', args: {label: 'main'}}",  # no tray: close ends it
    }
    for n, (how, quit) in enumerate(quits.items()):
        server, port, log = start_logged_sshd(env, "sshd-%d" % n)
        app = env.start(name="app-%s" % how, PELKO_LOG="app=info", script=SESSION_QUIT % {
            "port": port, "password": "pelko-test-password", "quit": quit})
        check(probe(app, "hooks") == "object", "test hooks are installed under PELKO_TEST_SCRIPT")
        check(probe(app, "opened") == "connected", "%s: session opened" % how)
        probe(app, "echoed")
        check(app.wait_exit() == 0, "%s ends the program with 0" % how)
        check(re.search(r"^\[\S+Z INFO  app\] ending$", app.text(), re.M), "%s: the orderly end ran" % how)
        check("shutdown did not finish" not in app.text(), "%s: the end finished in time" % how)
        deadline = time.time() + TIMEOUT
        session, children, ended = "", "", None
        while time.time() < deadline:
            session = open(log, errors="replace").read().partition("Accepted password for pelko-pw")[2]
            children = subprocess.run(["pgrep", "-P", str(server.pid)], capture_output=True, text=True).stdout
            ended = re.search(r"Close session: user pelko-pw", session)
            if ended and not children.strip():
                break
            time.sleep(0.2)
        check(ended, "%s: the server ended the session:\n%s" % (how, session[-3000:]))
        check(not children.strip(), "%s: no server process left for the session" % how)
        server.terminate()
        server.wait()


def cases_of(names):
    """The case functions among a module's globals, by name without "case_"."""
    return {name[len("case_"):]: fn for name, fn in names.items() if name.startswith("case_")}


def run_cases(cases, hidden=("serve ",)):
    """Runs the case named on the command line under its own Env (a case may name another
    Env class as its `env` attribute); on failure prints the programs' output, less the lines
    holding any of `hidden`. Returns the exit status."""
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(cases))
    ap.add_argument("--pelko", required=True)
    ap.add_argument("--xhelper", required=True)
    args = ap.parse_args()
    fn = cases[args.case]
    for attempt in range(1, ATTEMPTS + 1):
        env = getattr(fn, "env", Env)(args)
        try:
            fn(env)
        except MachinePaused as p:
            print("attempt %d: %s" % (attempt, p))
            continue
        except Failure as f:
            print("FAIL:", f)
            for p in env.procs:
                if isinstance(p, Proc):
                    print("---", p.out_path, "\n" + "\n".join(
                        l for l in p.text().splitlines() if not any(h in l for h in hidden))[-4000:])
            return 1
        finally:
            env.close()
        print("ok")
        return 0
    print("FAIL: the machine paused the typing in each of %d attempts" % ATTEMPTS)
    return 1


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
