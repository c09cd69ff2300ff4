#!/usr/bin/python3
"""The tabs' main roads in the real window, driven with real key presses and clicks.

    window_tabs_test.py CASE --pelko PATH --xhelper PATH

Closing a connected tab (Ctrl+W) or the window asks first, a double click on a saved
connection opens one tab, a reconnect gives the terminal the keyboard, a password the
server refused is asked for again before reconnecting, and so is the passphrase of a saved
key login that has none stored. Each case starts its own Xvfb, bus,
data folder and sshd (see window_test.py); the page reports its state through a test script.
"""
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import (cases_of, run_cases, seed_key_profile, PAUSE, TIMEOUT, Env, Failure, Proc, check,  # noqa: E402
                         fixture_key, latest, start_sshd)

PASSWORD = os.environ.get("PELKO_FIXTURE_PASSWORD", "pelko-test-password")
PASSPHRASE = os.environ.get("PELKO_FIXTURE_PASSPHRASE", "pelko-test-phrase")

# Reports the page's state whenever it changes: the tabs, whether the active terminal has
# the keyboard, the last lines it shows, the open confirmation or prompt, where the buttons
# the test presses are, and the stored password of the first profile. %(setup)s runs first.
WATCH = r"""
(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  while (!window.__shell || !window.__termHandles || !window.__api) await sleep(50);
  const api = window.__api, shell = window.__shell;
  %(setup)s
  const centre = (el) => {
    if (!el || el.offsetParent === null) return null;
    const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && b.offsetParent !== null);
  let stored = null, last = '', clicks = 0;
  document.addEventListener('click', () => { clicks++; }, true);
  setInterval(async () => {
    const p = shell.getState().profiles[0];
    if (p) { try { stored = await api.credentialGet(p.id); } catch (e) { stored = 'ERR ' + e; } }
  }, 300);
  setInterval(() => {
    const s = shell.getState();
    const handle = s.activeId && window.__termHandles.get(s.activeId);
    const term = handle && handle.term;
    let screen = '';
    if (term) {
      const b = term.buffer.active, lines = [];
      for (let y = 0; y < b.length; y++) { const t = b.getLine(y).translateToString(true); if (t) lines.push(t); }
      screen = lines.slice(-8).join('\n');
    }
    const ask = document.querySelector('.modal.is-ask');
    const state = {
      tabs: s.tabs.map((t) => ({status: t.status, error: t.error || ''})),
      asked: ask?.querySelector('.modal-sub')?.textContent ?? null,
      focused: !!term && document.hasFocus() && document.activeElement === term.textarea,
      screen,
      ask: ask ? ask.querySelector('.modal-title').textContent : null,
      reconnect: centre(button('重新连接')),
      winClose: centre(document.querySelector('.winbtn-close')),
      item: centre(document.querySelector('.sess')),
      check: centre(document.querySelector('.ask-check input')),
      ok: centre(document.querySelector('.modal.is-ask .btn-primary')),
      typed: ask && ask.querySelector('input[type=password]') ? ask.querySelector('input[type=password]').value.length : null,
      stored,
      locked: !!document.querySelector('.sess-lock'),
      clicks,
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; console.log('PROBE state ' + text); }
  }, 100);
})();
"""

CONNECT = ("shell.getState().connect({title: '%(title)s', host: '127.0.0.1', port: %(port)d, user: 'pelko-pw',"
           " auth: {kind: 'password', password: '" + PASSWORD + "'}});")


def wait_state(app, pred, what, timeout=TIMEOUT):
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = latest(app, "state")
        if v is not None and pred(v):
            return v
        check(app.p.poll() is None, "%s: the program ended:\n%s" % (what, app.text()[-3000:]))
        time.sleep(0.1)
    raise Failure("%s (last state: %r)" % (what, latest(app, "state")))


class Window:
    """The window and real input to it."""

    def __init__(self, env, app):
        self.env, self.app = env, app
        self.pointer = None
        [self.wid] = env.wait_window()
        check(env.x(env.args.xhelper, "autorepeat", "off").returncode == 0, "key repeat turned off")
        self.focus()

    def focus(self):
        self.env.x("xdotool", "windowfocus", "--sync", str(self.wid))

    def keys(self, *keys):
        self.focus()
        for k in keys:
            self.env.x("xdotool", "key", k)

    def type_line(self, text):
        self.focus()
        self.env.type_text(text, delay=30)
        self.env.x("xdotool", "key", "Return")

    def click(self, at, repeat=1):
        check(at, "nothing to click")
        self.focus()
        # a move to where the pointer already is never reports back (--sync would wait for ever)
        if tuple(at) != self.pointer:
            self.env.x("xdotool", "mousemove", "--window", str(self.wid), "--sync", str(at[0]), str(at[1]))
            self.pointer = tuple(at)
        self.env.x("xdotool", "click", "--repeat", str(repeat), "--delay", "60", "1")

    def screen_shows(self, line):
        rx = re.compile(r"(^|\n)%s(\n|$)" % re.escape(line))
        return wait_state(self.app, lambda s: rx.search(s["screen"]), "the terminal shows %r" % line)


def statuses(s):
    return [t["status"] for t in s["tabs"]]


def case_close_tab_asks(env):
    """Ctrl+W on a connected tab asks: Esc keeps it and the keys go on to the shell, Enter
    closes it; a tab whose session already ended closes at once."""
    port = start_sshd(env)
    setup = (CONNECT % {"title": "one", "port": port}) + "\n  await sleep(50);\n  " + (CONNECT % {"title": "two", "port": port})
    app = env.start(script=WATCH % {"setup": setup})
    w = Window(env, app)
    wait_state(app, lambda s: statuses(s) == ["connected", "connected"] and s["focused"], "two tabs connected, the last one focused")

    # the second tab's shell ends: Ctrl+W closes it without asking
    w.type_line("exit")
    wait_state(app, lambda s: statuses(s) == ["connected", "closed"], "the second tab's session ended")
    w.keys("ctrl+w")
    s = wait_state(app, lambda s: statuses(s) == ["connected"], "the ended tab closed at once")
    check(s["ask"] is None, "nothing was asked for an ended session: %r" % s)

    # the first tab is connected: Ctrl+W asks, Esc keeps it and the terminal has the keys again
    s = wait_state(app, lambda s: s["focused"], "the remaining tab's terminal has the keyboard")
    time.sleep(PAUSE)  # keys typed on at once were meant for the tab that closed: held back
    w.type_line("echo one-$((6*7))")
    w.screen_shows("one-42")
    w.keys("ctrl+w")
    s = wait_state(app, lambda s: s["ask"] == "关闭会话", "Ctrl+W on a connected tab asks first")
    check(statuses(s) == ["connected"], "the tab stays while asked: %r" % s)
    time.sleep(PAUSE)  # an answer typed on at once is held back
    w.keys("Escape")
    s = wait_state(app, lambda s: s["ask"] is None and s["focused"], "Esc keeps the tab and gives the terminal the keyboard")
    check(statuses(s) == ["connected"], "Esc kept the tab: %r" % s)
    w.type_line("echo still-$((2+3))")
    w.screen_shows("still-5")

    w.keys("ctrl+w")
    wait_state(app, lambda s: s["ask"] == "关闭会话", "asked again")
    time.sleep(PAUSE)
    w.keys("Return")
    s = wait_state(app, lambda s: s["tabs"] == [], "Enter closes the tab")
    check(s["ask"] is None, "the question went with the tab")
    check(app.p.poll() is None, "the program still runs")


def case_close_window_asks(env):
    """Without a tray, closing the window with a connected session asks first, from the
    page's close button or from the system: Esc keeps everything, Enter ends the program."""
    port = start_sshd(env)
    app = env.start(script=WATCH % {"setup": CONNECT % {"title": "one", "port": port}})
    w = Window(env, app)
    s = wait_state(app, lambda s: statuses(s) == ["connected"] and s["winClose"], "the tab connected")
    w.click(s["winClose"])
    s = wait_state(app, lambda s: s["ask"] == "退出程序", "closing the window asks first")
    check(app.p.poll() is None, "the program runs while it asks")
    w.keys("Escape")
    s = wait_state(app, lambda s: s["ask"] is None and s["focused"], "Esc keeps the window, the terminal has the keyboard")
    w.type_line("echo kept-$((3*3))")
    w.screen_shows("kept-9")
    check(env.windows(), "the window is still shown")

    # the system's close (as a window manager sends it) asks the same way
    check(env.x(env.args.xhelper, "close", str(w.wid)).returncode == 0, "close sent")
    wait_state(app, lambda s: s["ask"] == "退出程序", "the system's close asks too")
    time.sleep(PAUSE)  # no click opened this one: an answer typed on at once is held back
    w.keys("Return")
    check(app.wait_exit() == 0, "Enter ends the program with 0")


class HeldDoor:
    """A relay on 127.0.0.1 to `port` whose connections pass nothing until `open()`: a login
    through it stays in progress for as long as the test needs, however fast the machine."""

    def __init__(self, port):
        self.port_to = port
        self.opened = threading.Event()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def open(self):
        self.opened.set()

    def close(self):
        self.sock.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(conn,), daemon=True).start()

    def _relay(self, conn):
        self.opened.wait()
        up = socket.create_connection(("127.0.0.1", self.port_to))

        def pump(a, b):
            try:
                while True:
                    data = a.recv(65536)
                    if not data:
                        break
                    b.sendall(data)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        threading.Thread(target=pump, args=(up, conn), daemon=True).start()
        pump(conn, up)


def case_profile_double_click(env):
    """A double click on a saved connection opens one tab and logs in once."""
    server_dir = tempfile.mkdtemp(prefix="pelko-window-sshd-")
    door = None
    try:
        port = start_sshd(env, server_dir)
        # the login waits at the door until both clicks have reached the page: a fast login
        # (or a slow second click on a loaded machine) must not decide the case
        door = HeldDoor(port)
        seed_key_profile(env, door.port, "双击")
        app = env.start(script=WATCH % {"setup": ""})
        w = Window(env, app)
        s = wait_state(app, lambda s: s["item"], "the profile is listed")
        clicks = s["clicks"]
        w.click(s["item"], repeat=2)
        wait_state(app, lambda s: s["clicks"] >= clicks + 2 and statuses(s) == ["connecting"],
                   "both clicks reached the page, one tab connecting")
        door.open()
        s = wait_state(app, lambda s: s["tabs"] and all(t != "connecting" for t in statuses(s)),
                       "the click's tab is done connecting")
        check(statuses(s) == ["connected"], "one tab, connected: %r" % s)
        # a click after it connected opens a second tab, as a click always does
        w.click(s["item"])
        wait_state(app, lambda s: statuses(s) == ["connected", "connected"], "a later click opens another tab")
    finally:
        if door:
            door.close()
        shutil.rmtree(server_dir, ignore_errors=True)


def case_reconnect_focus(env):
    """After "重新连接" the terminal has the keyboard: what is typed next reaches the shell."""
    port = start_sshd(env)
    app = env.start(script=WATCH % {"setup": CONNECT % {"title": "one", "port": port}})
    w = Window(env, app)
    wait_state(app, lambda s: statuses(s) == ["connected"] and s["focused"], "the tab connected and focused")
    w.type_line("exit")
    s = wait_state(app, lambda s: statuses(s) == ["closed"] and s["reconnect"], "the session ended")
    w.click(s["reconnect"])
    wait_state(app, lambda s: statuses(s) == ["connected"] and s["focused"], "reconnected with the keyboard in the terminal")
    w.type_line("echo back-$((5*5))")
    w.screen_shows("back-25")


def case_password_reask(env):
    """After the server refused the stored password, "重新连接" asks for it; a new password is
    stored only when the box is ticked."""
    port = start_sshd(env)
    setup = ("await api.profileSave({id: '', name: 'pw', group: '', host: '127.0.0.1', port: %d, user: 'pelko-pw',"
             " auth: 'password', keyPath: null}, 'wrong-one');\n  await shell.getState().refreshProfiles();" % port)
    app = env.start(script=WATCH % {"setup": setup})
    w = Window(env, app)
    s = wait_state(app, lambda s: s["item"] and s["stored"] == "wrong-one", "the profile with its stored password is listed")
    w.click(s["item"])
    s = wait_state(app, lambda s: statuses(s) == ["error"] and s["reconnect"], "the stored password is refused")
    check("用户名或密码错误" in s["tabs"][0]["error"], "refused as a wrong password: %r" % s)

    # another wrong password, not stored
    w.click(s["reconnect"])
    wait_state(app, lambda s: s["ask"] == "重新输入密码", "reconnecting asks for the password")
    w.type_line("wrong-two")
    s = wait_state(app, lambda s: statuses(s) == ["error"] and s["ask"] is None and s["reconnect"], "refused again")
    check(s["stored"] == "wrong-one", "an unticked password is not stored: %r" % s)

    # the right one, stored on request
    w.click(s["reconnect"])
    s = wait_state(app, lambda s: s["ask"] == "重新输入密码" and s["check"], "asked again")
    env.type_text(PASSWORD, delay=30)
    # the page takes typed keys in its own time: click only once they are all in the field
    wait_state(app, lambda s: s["typed"] == len(PASSWORD), "the password is typed")
    w.click(s["check"])
    w.click(s["ok"])
    wait_state(app, lambda s: statuses(s) == ["connected"] and s["focused"], "connected with the typed password")
    wait_state(app, lambda s: s["stored"] == PASSWORD, "the ticked password is stored")
    w.type_line("echo in-$((4*4))")
    w.screen_shows("in-16")


def case_passphrase_reask(env):
    """A saved key login whose passphrase is not stored: a click asks for it once the login
    reports it missing, a wrong one fails and "重新连接" asks again, an unticked one connects
    without being stored, and a ticked one is stored so the next click connects at once."""
    # sshd reads the authorized keys as the key user: its folder must lie outside the case's own
    server_dir = tempfile.mkdtemp(prefix="pelko-window-sshd-")
    try:
        passphrase_reask(env, start_sshd(env, server_dir))
    finally:
        shutil.rmtree(server_dir, ignore_errors=True)


def passphrase_reask(env, port):
    key = os.path.join(os.path.dirname(fixture_key()), "id_ed25519_pass")
    setup = ("await api.profileSave({id: '', name: 'key', group: '', host: '127.0.0.1', port: %d, user: 'pelko-key',"
             " auth: 'key', keyPath: '%s'}, null);\n  await shell.getState().refreshProfiles();" % (port, key))
    app = env.start(script=WATCH % {"setup": setup})
    w = Window(env, app)
    s = wait_state(app, lambda s: s["item"], "the profile is listed")
    check(s["stored"] is None and not s["locked"], "no passphrase is stored: %r" % s)

    # the click: the login reports the passphrase missing, and it is asked for
    w.click(s["item"])
    s = wait_state(app, lambda s: s["ask"] == "输入私钥口令", "the click asks for the passphrase")
    check(statuses(s) == ["error"] and "私钥需要口令但未提供" in s["tabs"][0]["error"], "asked after the login needed it: %r" % s)
    check(s["asked"].endswith("私钥需要口令"), "the question says why: %r" % s)

    # a wrong one fails; "重新连接" asks again
    time.sleep(PAUSE)  # the question came up by itself: keys typed on at once are held back
    w.type_line("wrong-phrase")
    s = wait_state(app, lambda s: statuses(s) == ["error"] and "私钥口令错误" in s["tabs"][0]["error"] and s["reconnect"],
                   "the wrong passphrase fails")
    check(s["ask"] is None, "a failure after an answer shows, without asking at once: %r" % s)
    w.click(s["reconnect"])
    s = wait_state(app, lambda s: s["ask"] == "输入私钥口令", "reconnecting asks for the passphrase")
    check(s["asked"].endswith("上次的私钥口令不对"), "the question says why: %r" % s)

    # the right one, unticked: connected, nothing stored
    w.type_line(PASSPHRASE)
    wait_state(app, lambda s: statuses(s) == ["connected"] and s["focused"], "connected with the typed passphrase")
    w.type_line("echo key-$((3*5))")
    s = w.screen_shows("key-15")
    check(s["stored"] is None and not s["locked"], "an unticked passphrase is not stored: %r" % s)

    # another click asks again; ticked, the passphrase is stored
    w.click(s["item"])
    s = wait_state(app, lambda s: s["ask"] == "输入私钥口令" and s["check"] and statuses(s) == ["connected", "error"],
                   "a second click asks again")
    time.sleep(PAUSE)
    env.type_text(PASSPHRASE, delay=30)
    wait_state(app, lambda s: s["typed"] == len(PASSPHRASE), "the passphrase is typed")
    w.click(s["check"])
    w.click(s["ok"])
    wait_state(app, lambda s: statuses(s) == ["connected", "connected"], "connected with the ticked passphrase")
    s = wait_state(app, lambda s: s["stored"] == PASSPHRASE and s["locked"], "the ticked passphrase is stored")

    # with it stored, a click connects without asking
    w.click(s["item"])
    s = wait_state(app, lambda s: statuses(s) == ["connected", "connected", "connected"], "the stored passphrase connects")
    check(s["ask"] is None, "nothing was asked: %r" % s)


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
