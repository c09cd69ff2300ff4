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


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Proc:
    def __init__(self, argv, env, tmp, name):
        self.out_path = os.path.join(tmp, name + ".out")
        self.err_path = os.path.join(tmp, name + ".err")
        self.p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                  stdout=open(self.out_path, "wb"), stderr=open(self.err_path, "wb"))

    def text(self):
        return (open(self.out_path, encoding="utf-8", errors="replace").read() +
                open(self.err_path, encoding="utf-8", errors="replace").read())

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


class Env:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix="pelko-window-")
        self.procs = []
        self.data = os.path.join(self.tmp, "appdata")
        os.makedirs(self.data)
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24",
                                      "-nolisten", "tcp"], pass_fds=[w],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        num = b""
        while not num.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise Failure("Xvfb did not start")
            num += chunk
        os.close(r)
        self.display = ":" + num.decode().strip()
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.bus_address = self.bus.stdout.readline().decode().strip()
        check(self.bus_address, "dbus-daemon did not start")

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

    def start(self, name="pelko", script=None, **extra):
        if script is not None:
            path = os.path.join(self.tmp, name + ".js")
            with open(path, "w") as f:
                f.write(script)
            extra["PELKO_TEST_SCRIPT"] = path
        extra.setdefault("VORNET_ALLOW_MULTI", "1")
        p = Proc([self.args.pelko], self.env(**extra), self.tmp, name)
        self.procs.append(p)
        return p

    def spawn(self, argv, name, **kw):
        p = subprocess.Popen(argv, env=self.env(), **kw)
        self.procs.append(p)
        return p

    def x(self, *argv):
        return subprocess.run(list(argv), env=self.env(), capture_output=True, text=True, timeout=30)

    def windows(self, visible=True):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", "^Marnet$"]
        return [int(w) for w in self.x(*argv).stdout.split()]

    def wait_window(self, count=1, timeout=TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            ws = self.windows()
            if len(ws) >= count:
                return ws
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


def probe(app, key):
    return json.loads(app.wait_for(r"PROBE %s (.*)" % re.escape(key)).group(1))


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
    # Browser storage lives in the data folder and survives a restart.
    time.sleep(1.0)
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


def case_hotkey(env):
    app = env.start(script=READY, PELKO_LOG="app=debug,hotkey=trace")
    [wid] = env.wait_window()
    probe(app, "ready")
    # There is no window manager here: focus is given as a user's click would.
    def focus():
        env.x("xdotool", "windowfocus", "--sync", str(wid))
        time.sleep(0.3)
    focus()
    env.x("xdotool", "key", "ctrl+alt+t")
    env.wait_map(wid, "IsUnMapped")
    env.x("xdotool", "key", "ctrl+alt+t")
    env.wait_map(wid, "IsViewable")
    focus()
    # Held down with key repeat: one toggle only.
    env.x("xdotool", "keydown", "ctrl+alt+t")
    time.sleep(1.2)
    env.x("xdotool", "keyup", "ctrl+alt+t")
    env.wait_map(wid, "IsUnMapped")
    time.sleep(0.5)
    check(env.info(wid)["map"] == "IsUnMapped", "holding the keys toggles once")
    # CapsLock must not stop the combination.
    env.x("xdotool", "key", "Caps_Lock")
    env.x("xdotool", "key", "ctrl+alt+t")
    env.wait_map(wid, "IsViewable")
    env.x("xdotool", "key", "Caps_Lock")
    # Shown but another program has the focus: the combination brings the window to the
    # front instead of hiding it; the next press then hides it.
    other = env.spawn([env.args.xhelper, "window", "-"], "other",
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    other_id = int(other.stdout.readline())
    env.x("xdotool", "windowfocus", "--sync", str(other_id))
    time.sleep(0.3)
    env.x("xdotool", "key", "ctrl+alt+t")
    time.sleep(1.0)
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
    app = env.start(script=CHANGE)
    [wid] = env.wait_window()
    settings = os.path.join(env.data, "Pelko", "settings.json")

    def focus():
        env.x("xdotool", "windowfocus", "--sync", str(wid))
        time.sleep(0.3)

    # A taken combination: the registration text; Ctrl+Alt+T stays in force and stored.
    set1 = probe(app, "set1")
    check(set1.startswith("err Ctrl+Alt+Y 注册失败（可能已被其他程序占用）："), "taken: %r" % set1)
    check(not os.path.exists(settings) or json.load(open(settings)).get("hotkey") == "Ctrl+Alt+T",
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
    focus()
    env.x("xdotool", "key", "ctrl+alt+t")
    time.sleep(1.0)
    check(env.info(wid)["map"] == "IsViewable", "the old combination is released")
    focus()
    env.x("xdotool", "key", "ctrl+alt+u")
    env.wait_map(wid, "IsUnMapped")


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
    time.sleep(0.5)
    env.x("xdotool", "key", "Return")
    check(probe(app, "open1") == picked, "open answers the chosen path")
    # Cancelled: null.
    d = wait_titled(env, "选择二")
    env.x(env.args.xhelper, "close", str(d))
    check(probe(app, "open2") is None, "a cancelled dialog answers null")
    # Save over an existing file asks first.
    d = wait_titled(env, "保存三")
    env.x("xdotool", "windowfocus", "--sync", str(d))
    time.sleep(0.5)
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
    time.sleep(0.3)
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
    time.sleep(0.8)
    x = env.x
    x("xdotool", "mousemove", "--sync", "60", "60")
    x("xdotool", "mousedown", "1")
    for step in range(1, 12):
        x("xdotool", "mousemove", "--sync", str(60 + step * 40), str(60 + step * 25))
        time.sleep(0.05)
    x("xdotool", "mousemove", "--sync", "700", "400")
    time.sleep(0.3)
    x("xdotool", "mousemove", "--sync", "710", "410")
    time.sleep(0.3)
    x("xdotool", "mouseup", "1")
    events = []
    deadline = time.time() + TIMEOUT
    while time.time() < deadline and not any(e[0] == "pelko://drag-drop" for e in events):
        events = [json.loads(m) for m in re.findall(r"PROBE event (.*)", app.text())]
        time.sleep(0.2)
    names = [e[0] for e in events]
    check("pelko://drag-enter" in names and "pelko://drag-drop" in names, "drag events: %r" % names)
    enter = events[names.index("pelko://drag-enter")][1]
    drop = events[names.index("pelko://drag-drop")][1]
    check(enter["paths"] == files and drop["paths"] == files, "real paths: %r" % (drop,))
    check(drop["position"] == {"x": 710 - 300, "y": 410 - 100}, "drop position: %r" % (drop,))
    check(names.index("pelko://drag-drop") == len(names) - 1, "no leave after the drop: %r" % names)
    time.sleep(0.5)
    check(env.windows() == [wid] or wid in env.windows(), "still one main window")
    check(app.p.poll() is None, "the program runs on")
    check("navigation refused" not in app.text(), "the drop never tries to navigate the view")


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
        os.makedirs(os.path.join(data, "Pelko"))
        settings = os.path.join(data, "Pelko", "settings.json")
        with open(settings, "w") as f:
            json.dump({"hotkey": stored}, f)
        app = env.start(name="app-%d" % n, script=READY, APPDATA=data)
        m = app.wait_for(r"\[hotkey\] (.*)")
        text = m.group(1)
        check(text.startswith(prefix), "message for %r: %s" % (stored, text))
        [wid] = env.wait_window()
        # Kept until the page subscribed, then delivered to it, once.
        check(probe(app, "event") == ["hotkey:error", text], "hotkey:error reaches the page")
        time.sleep(0.5)
        check(app.text().count("PROBE event") == 1, "delivered once")
        check(app.p.poll() is None, "the program runs on without a hotkey")
        check(json.load(open(settings)).get("hotkey") == stored, "the stored setting is kept")
        app.kill()
        deadline = time.time() + TIMEOUT
        while env.windows() and time.time() < deadline:
            time.sleep(0.1)


WATCHER = r"""
import sys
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
    if name == 'IsStatusNotifierHostRegistered': return GLib.Variant('b', sys.argv[1] == 'host')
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


def case_tray(env):
    watcher = env.spawn([sys.executable, "-c", WATCHER, "host"], "watcher", stdout=subprocess.PIPE)
    check(watcher.stdout.readline().strip() == b"watcher ready", "test watcher runs")
    app = env.start(script=READY)
    [wid] = env.wait_window()
    line = watcher.stdout.readline().decode().split()
    check(line and line[0] == "item", "tray item registered with the watcher")
    sender, path = line[1], line[2]
    probe(app, "ready")
    env.x(env.args.xhelper, "close", str(wid))
    env.wait_map(wid, "IsUnMapped")
    time.sleep(0.5)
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


def case_tray_no_host(env):
    # A watcher runs and takes the item, but no host shows it: nobody could bring a
    # hidden window back, so closing ends the program.
    watcher = env.spawn([sys.executable, "-c", WATCHER, "nohost"], "watcher", stdout=subprocess.PIPE)
    check(watcher.stdout.readline().strip() == b"watcher ready", "test watcher runs")
    app = env.start()
    [wid] = env.wait_window()
    line = watcher.stdout.readline().decode().split()
    check(line and line[0] == "item", "tray item registered with the watcher")
    time.sleep(0.5)
    env.x(env.args.xhelper, "close", str(wid))
    check(app.wait_exit() == 0, "close ends the program with 0")


def case_no_tray(env):
    app = env.start(script="setTimeout(() => window.webkit.messageHandlers.pelko.postMessage("
                           "{cmd: 'plugin:window|close', args: {label: 'main'}}), 500);")
    env.wait_window()
    check(app.wait_exit() == 0, "without a tray host the page's close ends the program with 0")


def case_app_quit(env):
    app = env.start(script="window.webkit.messageHandlers.pelko.postMessage({cmd: 'app_quit', args: {}});")
    check(app.wait_exit() == 0, "app_quit ends the program with 0")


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


def start_sshd(env, name):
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
        server, port, log = start_sshd(env, "sshd-%d" % n)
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


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(CASES))
    ap.add_argument("--pelko", required=True)
    ap.add_argument("--xhelper", required=True)
    args = ap.parse_args()
    env = Env(args)
    try:
        CASES[args.case](env)
    except Failure as f:
        print("FAIL:", f)
        for p in env.procs:
            if isinstance(p, Proc):
                print("---", p.out_path, "\n" + "\n".join(l for l in p.text().splitlines() if "serve " not in l)[-4000:])
        return 1
    finally:
        env.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
