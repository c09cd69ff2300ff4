#!/usr/bin/python3
"""The window with the desktop's clipboards, and the window's frame, under a private Xvfb.

    window_clipboard_test.py CASE --pelko PATH --xhelper PATH

Text comes from and goes to another X program (xclip); keys and clicks are real X input
(xdotool). The page reports what it shows through PELKO_TEST_SCRIPT (see window_test.py).
"""
import hashlib
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import (cases_of, run_cases, TIMEOUT, Env, Failure, Proc, check, latest, screenshot,  # noqa: E402
                         start_sshd, wait_probe)


# Reports the terminal's state whenever it changes: the tab's status, the visible rows, the
# paste confirmation and the terminal menu with where their parts are drawn, and where the
# terminal's cells lie (window coordinates, for real clicks).
# The start of a page script that connects one tab with the fixture's password and reports
# its state every 100 ms: `view()` gives the tab, its terminal, the active buffer and the
# visible rows (null before the terminal is made); the script goes on inside the interval.
TAB_PROBE_START = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  while (!window.__shell || !window.__termHandles) await new Promise((r) => setTimeout(r, 50));
  const shell = window.__shell;
  shell.getState().connect({title: 'probe', host: '127.0.0.1', port: %(port)d, user: '%(user)s',
                            auth: {kind: 'password', password: '%(password)s'}});
  const centre = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };
  const view = () => {
    const tab = shell.getState().tabs[0];
    const h = tab && window.__termHandles.get(tab.id);
    if (!h || !h.term) return null;
    const term = h.term, b = term.buffer.active, rows = [];
    for (let y = 0; y < term.rows; y++) {
      const line = b.getLine(b.viewportY + y);
      rows.push(line ? line.translateToString(true) : '');
    }
    return {tab, term, b, rows};
  };
  let last = '';
  setInterval(() => {
    const v = view();
    if (!v) return;
    const {tab, term, b, rows} = v;
"""


def tab_probe(rest):
    """A page script: the tab probe's start, then `rest` inside its interval."""
    return TAB_PROBE_START + rest


TERMINAL_STATE = tab_probe(r"""
    const screenEl = document.querySelector('.pane.is-active .xterm-screen');
    const sr = screenEl ? screenEl.getBoundingClientRect() : null;
    const card = document.querySelector('.pane.is-active .pc-card');
    const menu = document.querySelector('.term-menu');
    const items = {};
    if (menu) for (const b of menu.querySelectorAll('.ctx-item')) items[b.querySelector('.ctx-label').textContent] = centre(b);
    const state = {
      status: tab.status,
      rows,
      focused: document.hasFocus() && document.activeElement === term.textarea,
      grid: sr ? {left: sr.left, top: sr.top, w: sr.width / term.cols, h: sr.height / term.rows} : null,
      card: card ? {head: card.querySelector('.pc-head').textContent,
                    preview: centre(card.querySelector('.pc-preview'))} : null,
      menu: menu ? items : null,
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; say('term', state); }
  }, 100);
})();
""")

PROMPT = re.compile(r"\$ ?$")


# The limit on a middle click's paste, lengthened for a loaded machine; with a flag file
# named, the user's own limit comes back once the file is there.
PASTE_LIMIT = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  while (!window.__middlePaste || !window.__api) await new Promise((r) => setTimeout(r, 50));
  const user = window.__middlePaste.limitMs;
  const set = (own) => {
    window.__middlePaste.limitMs = own ? user : 600000;
    say('pasteLimit', {ms: window.__middlePaste.limitMs, user: own});
  };
  set(false);
  const flag = %(flag)s;
  let own = false;
  while (flag) {
    await new Promise((r) => setTimeout(r, 200));
    const there = await window.__api.localStat(flag).then(() => true, () => false);
    if (there !== own) set((own = there));
  }
})();
"""


class Terminal:
    """One window with one connected terminal tab, driven by real X input."""

    def __init__(self, env, probe="", user_paste_limit=False, **extra):
        """`probe`: a page script run beside the terminal's; `extra`: the program's environment.

        A middle click's paste that takes longer than the user's limit (a second) is dropped;
        on a loaded machine a paste can take that long, so the tabs of the cases get a limit
        no paste reaches. A case about the limit passes `user_paste_limit` and calls
        `use_user_paste_limit()` when it wants the user's limit back."""
        self.env = env
        port = start_sshd(env)
        password = os.environ.get("PELKO_FIXTURE_PASSWORD", "pelko-test-password")
        self.limit_flag = None
        if user_paste_limit:
            self.limit_flag = os.path.join(tempfile.mkdtemp(prefix="pelko-limit-"), "user-limit")
        limit = PASTE_LIMIT % {"flag": json.dumps(self.limit_flag)}
        self.app = env.start(script=TERMINAL_STATE % {"port": port, "user": "pelko-pw", "password": password}
                             + limit + probe, **extra)
        [self.wid] = env.wait_window()
        # a loaded machine starts the web view and the login slowly: no user waits on this
        wait_probe(self.app, "term", lambda s: s["status"] == "connected", "the tab connects", 3 * TIMEOUT)
        self.focus()
        self.state(lambda s: s["focused"], "the terminal has the keyboard focus")
        self.prompt()

    def state(self, pred, what):
        return wait_probe(self.app, "term", pred, what)

    def use_user_paste_limit(self, on=True):
        """From now on a middle click's paste is held to the user's limit (or, with `on`
        false, to the long one again)."""
        if on:
            open(self.limit_flag, "w").close()
        else:
            os.remove(self.limit_flag)
        wait_probe(self.app, "pasteLimit", lambda v: v["user"] == on, "the paste limit in force (user's: %s)" % on)

    def focus(self):
        self.env.x("xdotool", "windowfocus", "--sync", str(self.wid))

    def drag_over(self, text, state):
        """Selects the visible row that reads `text` (in `state`) by dragging the pointer over it."""
        row = state["rows"].index(text)
        self.move(*self.cell(0, row))
        self.env.x("xdotool", "mousedown", "1")
        self.move(*self.cell(len(text) + 1, row))
        self.env.x("xdotool", "mouseup", "1")

    def key(self, *keys):
        self.env.x("xdotool", "key", "--window", "0", *keys)

    def type_line(self, text):
        self.env.type_text(text, delay=30)
        self.key("Return")

    def prompt(self):
        """Waits for an empty prompt on the last used row."""
        return self.state(lambda s: any(PROMPT.search(r) for r in s["rows"]) and
                          PROMPT.search([r for r in s["rows"] if r][-1]), "a shell prompt")

    def shows(self, line, what):
        return self.state(lambda s: line in s["rows"], what)

    def cell(self, col, row):
        """The window coordinates of the middle of a terminal cell."""
        g = latest(self.app, "term")["grid"]
        return (int(g["left"] + (col + 0.5) * g["w"]), int(g["top"] + (row + 0.5) * g["h"]))

    def move(self, x, y):
        self.env.x("xdotool", "mousemove", "--window", str(self.wid), "--sync", str(x), str(y))

    def click(self, x, y, button=1):
        self.move(x, y)
        self.env.x("xdotool", "click", str(button))

    def card(self, what):
        return self.state(lambda s: s["card"] is not None, what)["card"]

    def no_card(self, what):
        return self.state(lambda s: s["card"] is None, what)


def put(env, selection, text):
    """Another X program owns the selection with `text` until the test ends."""
    p = env.spawn(["xclip", "-quiet", "-selection", selection, "-i"], "xclip-" + selection,
                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(text.encode())
    p.stdin.close()
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        if read(env, selection) == text:
            return p
        time.sleep(0.1)
    raise Failure("xclip did not take the %s selection" % selection)


def read(env, selection):
    # as bytes: a text read would turn a CR into LF
    r = subprocess.run(["xclip", "-o", "-selection", selection], env=env.env(), capture_output=True, timeout=30)
    return r.stdout.decode() if r.returncode == 0 else None


def case_clipboard_main_road(env):
    t = Terminal(env)
    owners = []

    # Ctrl+Shift+V pastes what another program put on the clipboard.
    owners.append(put(env, "clipboard", "echo clip-key-'ok'"))
    t.key("ctrl+shift+v")
    t.state(lambda s: any(r.endswith("$ echo clip-key-'ok'") for r in s["rows"]),
            "Ctrl+Shift+V pastes the other program's clipboard")
    t.key("Return")
    t.shows("clip-key-ok", "the pasted command ran")

    # The menu's "粘贴" does the same.
    owners[-1].kill()
    owners.append(put(env, "clipboard", "echo clip-menu-'ok'"))
    t.click(*t.cell(20, 3), button=3)
    menu = t.state(lambda s: s["menu"] is not None, "the terminal menu opens")["menu"]
    t.click(*menu["粘贴"])
    t.state(lambda s: any(r.endswith("$ echo clip-menu-'ok'") for r in s["rows"]),
            "the menu's paste pastes the other program's clipboard")
    t.key("Return")
    t.shows("clip-menu-ok", "the pasted command ran")

    # A selection of two rows becomes the primary selection, its line break kept.
    t.prompt()
    t.type_line("printf 'echo pri%s\\n' -one -two")
    s = t.shows("echo pri-two", "two rows to select")
    row = s["rows"].index("echo pri-one")
    check(s["rows"][row + 1] == "echo pri-two", "rows: %r" % s["rows"])
    t.move(*t.cell(0, row))
    env.x("xdotool", "mousedown", "1")
    t.move(*t.cell(len("echo pri-two") + 2, row + 1))
    env.x("xdotool", "mouseup", "1")
    deadline = time.time() + TIMEOUT
    while read(env, "primary") != "echo pri-one\necho pri-two" and time.time() < deadline:
        time.sleep(0.1)
    got = read(env, "primary")
    check(got == "echo pri-one\necho pri-two", "the selection is the primary selection: %r" % got)

    # A middle click pastes the primary selection (two lines: at once, no question).
    t.prompt()
    t.click(*t.cell(30, 2), button=2)
    def pasted_on_prompt(s):
        rows = s["rows"]
        return any(r.endswith("$ echo pri-one") and rows[i + 1] == "echo pri-two"
                   for i, r in enumerate(rows[:-1]))
    t.state(pasted_on_prompt, "the middle click pasted the primary selection")
    check(latest(t.app, "term")["card"] is None, "two lines need no confirmation")
    t.key("Return")
    t.shows("pri-one", "the first pasted line ran")
    t.shows("pri-two", "the second pasted line ran")
    clipboard_now = read(env, "clipboard")
    check(clipboard_now == "echo clip-menu-'ok'", "selecting left the clipboard alone: %r" % clipboard_now)

    # Three lines ask first, on every road.
    t.prompt()
    before = latest(t.app, "term")["rows"]
    owners[-1].kill()
    owners.append(put(env, "clipboard", "echo three-a\necho three-b\necho three-c"))
    t.key("ctrl+shift+v")
    check(t.card("Ctrl+Shift+V asks first")["head"] == "确认粘贴 3 行命令？", "confirmation header")
    check(latest(t.app, "term")["rows"] == before, "nothing reached the shell before the answer")
    t.key("Escape")
    t.no_card("Esc cancels")

    t.click(*t.cell(20, 3), button=3)
    menu = t.state(lambda s: s["menu"] is not None, "the terminal menu opens")["menu"]
    t.click(*menu["粘贴"])
    card = t.card("the menu's paste asks first")
    # a click on the preview moves the focus away from the terminal; Enter still answers
    t.click(*card["preview"])
    t.key("Return")
    t.no_card("Enter after a click on the preview answers the confirmation")
    t.state(lambda s: any(r.endswith("$ echo three-a") for r in s["rows"]), "the confirmed paste went in")
    t.key("Return")
    t.shows("three-c", "the confirmed lines ran")

    t.prompt()
    owners.append(put(env, "primary", "echo mid-a\necho mid-b\necho mid-c"))
    before = latest(t.app, "term")["rows"]
    t.click(*t.cell(30, 2), button=2)
    check(t.card("a middle click asks first")["head"] == "确认粘贴 3 行命令？", "confirmation header")
    t.key("Escape")
    t.no_card("Esc cancels")
    t.type_line("echo after-'cancel'")
    s = t.shows("after-cancel", "the shell still answers")
    check(not any("mid-a" in r for r in s["rows"]), "a cancelled paste sends nothing: %r" % s["rows"])

    # Ctrl+Shift+C hands the selection to other programs.
    t.type_line("echo copy-'me'")
    t.drag_over("copy-me", t.shows("copy-me", "a row to copy"))
    t.key("ctrl+shift+c")
    deadline = time.time() + TIMEOUT
    while read(env, "clipboard") != "copy-me" and time.time() < deadline:
        time.sleep(0.1)
    check(read(env, "clipboard") == "copy-me", "the copy reached other programs: %r" % read(env, "clipboard"))
    check(t.app.p.poll() is None, "program still runs")


def paste_roads(env):
    """A connected terminal, the server user's home, a tag for this run's file names, and the
    two roads a paste takes: Ctrl+Shift+V (the clipboard) and a middle click (the primary
    selection), each as (selection, name, action)."""
    t = Terminal(env)
    home = pwd.getpwnam("pelko-pw").pw_dir
    tag = "%d-%d" % (os.getpid(), int(time.time()))
    roads = [("clipboard", "Ctrl+Shift+V", lambda: t.key("ctrl+shift+v")),
             ("primary", "a middle click", lambda: t.click(*t.cell(30, 2), button=2))]
    return t, home, tag, roads


def paste_keeper(t, path, size, tag, bracketed=False, timeout=TIMEOUT):
    """Starts a program on the server that keeps the next `size` bytes it reads in `path`, as
    they come (raw, no echo), with bracketed paste switched on when asked; returns a wait for
    it to have them, given what it is waiting for."""
    t.prompt()
    t.type_line("stty raw -echo; %secho ready-''%s; head -c %d > %s; stty sane; echo; echo captured-''%s"
                % ("printf '\\033[?2004h'; " if bracketed else "", tag, size, path, tag))
    t.shows("ready-%s" % tag, "the program reads the paste")
    return lambda what: wait_probe(t.app, "term", lambda s: any(r.strip() == "captured-%s" % tag for r in s["rows"]),
                                   what, timeout)


def case_paste_bracket_end(env):
    """A pasted ESC [201~ cannot end the bracketed paste and have what follows typed as
    keys: through Ctrl+Shift+V (the clipboard) and a middle click (the primary selection)
    the server gets the text without its ESC and its kill-line (^U), bracketed once, and runs nothing of it."""
    t, home, tag, roads = paste_roads(env)
    made = []
    try:
        for i, (selection, road, paste) in enumerate(roads):
            name = "pasted-%s-%d" % (tag, i)
            made += [os.path.join(home, name), os.path.join(home, name + ".bin")]
            # a line that pastes as one, then ends the bracket, kills it and types its own
            attack = "echo harmless-looking\x1b[201~\x15touch ~/%s\r" % name
            want = "\x1b[200~echo harmless-looking[201~touch ~/%s\r\x1b[201~" % name
            owner = put(env, selection, attack)

            # At the shell's prompt the pasted line waits there, and what it holds is not run.
            t.prompt()
            paste()
            t.state(lambda s: any(name in r for r in s["rows"]), "%s pastes the text" % road)
            check(latest(t.app, "term")["card"] is None, "one line needs no confirmation")
            t.key("ctrl+c")
            t.prompt()
            t.type_line("echo after-''%d" % i)
            t.shows("after-%d" % i, "the shell answers after the paste")
            check(not os.path.exists(os.path.join(home, name)), "%s ran the pasted command" % road)

            # What the server gets: a program there switches bracketed paste on and keeps
            # the bytes of one paste.
            captured = paste_keeper(t, "~/%s.bin" % name, len(want.encode()), i, bracketed=True)
            paste()
            captured("%s reached the program" % road)
            with open(os.path.join(home, name + ".bin"), "rb") as f:
                got = f.read().decode()
            check(got == want, "%s: the server got %r, not %r" % (road, got, want))
            owner.kill()
        check(t.app.p.poll() is None, "program still runs")
    finally:
        for path in made:
            if os.path.exists(path):
                os.remove(path)



# What the page shows beside the terminal: the toast, the selection the widget holds and the
# highlight drawn for it, and where the maximise button is.
EXTRAS = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  while (!window.__shell || !window.__termHandles) await new Promise((r) => setTimeout(r, 50));
  let last = '';
  setInterval(() => {
    const tab = window.__shell.getState().tabs[0];
    const h = tab && window.__termHandles.get(tab.id);
    const toast = document.querySelector('.toast-text');
    const max = document.querySelector('.tb-win .winbtn:nth-child(2)');
    const r = max && max.getBoundingClientRect();
    const state = {
      toast: toast ? toast.textContent : null,
      selected: h && h.term ? h.term.getSelection() : null,
      drawn: document.querySelectorAll('.pane.is-active .xterm-selection > *').length,
      max: r ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null,
      maxTitle: max && max.title,
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; say('extras', state); }
  }, 100);
})();
"""


def slow_owner(env, selection, text, delay_ms, first=None):
    """Another program owns the selection with `text` and answers each request `delay_ms` late
    (with `first` "refuse" or "empty", the first request at once: a refusal or an empty text).
    It prints "answered" after each answer."""
    owner = env.spawn([env.args.xhelper, "own", selection, str(delay_ms)] + ([first] if first else []),
                      "xhelper-own", stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    owner.stdin.write(text.encode())
    owner.stdin.close()
    check(owner.stdout.readline().strip() == b"owner", "the other program owns the %s selection" % selection)
    return owner


def middle_clicks(t, text, what):
    """Three middle clicks where the pointer is, each waited for until it has pasted `text`
    once more; returns the seconds each took."""
    took = []
    for i in range(3):
        start = time.time()
        t.env.x("xdotool", "click", "2")
        t.state(lambda s: "".join(s["rows"]).count(text) == i + 1, "middle click %d %s" % (i + 1, what))
        took.append(time.time() - start)
    return took


def case_middle_click_in_time(env):
    """Middle clicks one after another on the same spot, nothing else in between, the
    primary selection held by another program and unchanged: each pastes within about a
    second of the click, the third as the first. An answer that comes later than that is
    dropped with a word, never typed later."""
    t = Terminal(env, probe=EXTRAS, user_paste_limit=True)
    owner = put(env, "primary", "mid~")
    t.prompt()
    t.move(*t.cell(30, 2))
    took = middle_clicks(t, "mid~", "pastes the primary selection")
    # The probe reports every 100 ms and a loaded machine may make every paste slower: the
    # limit follows the first click, but a later one must not wait for a time-out.
    limit = max(1.5, 3 * took[0])
    check(all(d < limit for d in took), "middle clicks took %s s (limit %.2f s)" %
          (", ".join("%.2f" % d for d in took), limit))
    check(latest(t.app, "extras")["toast"] is None, "no word of a late paste: %r" % latest(t.app, "extras"))

    # An owner that answers after 2.5 s: the paste is dropped with a word, and the answer
    # that comes later is not typed.
    owner.kill()
    t.use_user_paste_limit()
    slow_owner(env, "PRIMARY", "late~", 2500)
    env.x("xdotool", "click", "2")
    toast = wait_probe(t.app, "extras", lambda s: s["toast"] is not None, "a word of the late paste")["toast"]
    check("超时" in toast, "the word says the paste came too late: %r" % toast)
    time.sleep(5)  # the owner has answered by now
    rows = latest(t.app, "term")["rows"]
    check(not any("late~" in r for r in rows), "the late answer was typed: %r" % rows)
    check(t.app.p.poll() is None, "program still runs")


def case_middle_click_large(env):
    """A primary selection of several MB, which its owner hands over in parts and which takes
    seconds to come (more on a busy machine), pastes whole under the user's limit: the limit
    is on the owner's first answer, not on the whole transfer. The server gets every byte."""
    no_key_repeat(env)
    t = Terminal(env, probe=EXTRAS, user_paste_limit=True)
    line = " 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_+=.,;:!?@#%&*()[]{}<>|/~\n"
    text = "".join("%07d" % i + line for i in range((8 << 20) // (7 + len(line))))[:-1]
    put(env, "primary", text)
    folder = tempfile.mkdtemp(prefix="pelko-large-")
    os.chmod(folder, 0o777)
    try:
        path = os.path.join(folder, "pasted")
        # the widget's paste turns every line break into CR; the transfer is what takes long
        captured = paste_keeper(t, path, len(text), "large", timeout=5 * TIMEOUT)
        t.use_user_paste_limit()
        t.move(*t.cell(30, 2))
        start = time.time()
        env.x("xdotool", "click", "2")
        s = wait_probe(t.app, "term", lambda s: s["card"] is not None or latest(t.app, "extras")["toast"] is not None,
                       "the middle click pastes %d bytes" % len(text), 5 * TIMEOUT)
        took = time.time() - start
        check(s["card"] is not None, "the large paste was dropped after %.2f s: %r" % (took, latest(t.app, "extras")))
        print("middle click of %d bytes: the confirmation after %.2f s (load %.1f)" % (len(text), took, os.getloadavg()[0]))
        check(s["card"]["head"] == "确认粘贴 %d 行命令？" % (text.count("\n") + 1), "confirmation header: %r" % s["card"])
        t.key("Return")
        captured("the pasted text reached the program")
        with open(path, "rb") as f:
            got = f.read()
        want = text.replace("\n", "\r").encode()
        check(hashlib.sha256(got).hexdigest() == hashlib.sha256(want).hexdigest(),
              "the server got %d bytes, not the %d pasted (first difference at %s)" % (
                  len(got), len(want), next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))))
        check(latest(t.app, "extras")["toast"] is None, "a word of a late paste: %r" % latest(t.app, "extras"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def no_key_repeat(env):
    """A loaded machine can hold a typed key long enough to repeat it: the server repeats none."""
    check(env.x(env.args.xhelper, "autorepeat", "off").returncode == 0, "key repeat turned off")


MIDDLE_LATE = "中键粘贴超时：选中内容的程序未及时响应，已取消粘贴"


def case_middle_click_first_form_refused(env):
    """An owner that at once refuses the first form of the text asked for (as xterm does with
    a form it has not), or answers it with nothing, and hands over its text in another form
    5 s later: neither is the beginning of the text, so the middle click is dropped at the
    user's limit with the usual word, and the text that comes later is never typed."""
    no_key_repeat(env)
    t = Terminal(env, probe=EXTRAS, user_paste_limit=True)
    t.use_user_paste_limit()
    t.move(*t.cell(30, 2))
    for first in ("refuse", "empty"):
        text = "late-%s~" % first
        owner = slow_owner(env, "PRIMARY", text, 5000, first)
        t.prompt()
        wait_probe(t.app, "extras", lambda s: s["toast"] is None, "no word shows before the click")
        start = time.time()
        env.x("xdotool", "click", "2")
        s = wait_probe(t.app, "extras", lambda s: s["toast"] is not None or
                       any(text in r for r in latest(t.app, "term")["rows"]),
                       "the middle click (first form: %s) pastes or says why not" % first)
        took = time.time() - start
        print("first form %s: %r after %.2f s (load %.1f)" % (first, s["toast"], took, os.getloadavg()[0]))
        check(s["toast"] == MIDDLE_LATE, "first form %s: no word of the late paste, rows %r" %
              (first, latest(t.app, "term")["rows"]))
        # the owner's first answer, then its late one (to the form asked for next)
        for answer in range(2):
            check(owner.stdout.readline().strip() == b"answered", "the owner answered (%d)" % answer)
        t.type_line("echo after-''%s" % first)
        s = t.shows("after-%s" % first, "the shell answers after the dropped paste")
        check(not any(text in r for r in s["rows"]), "first form %s: the late text was typed: %r" % (first, s["rows"]))
        owner.kill()
    check(t.app.p.poll() is None, "program still runs")


PASTE_TOO_LARGE = {"PRIMARY": "中键粘贴已取消：选中的内容超过 16 MB", "CLIPBOARD": "粘贴已取消：剪贴板的内容超过 16 MB"}
TEXT_MAX = 16 << 20
STREAM_PART = 64 << 10  # what the owner sends at a time


def case_paste_endless(env):
    """A program that owns the selection and sends its text in parts without end: a middle
    click (the primary selection) and Ctrl+Shift+V (the clipboard) each stop at the bound of
    16 MiB with a word that says why, and the owner is sent no request for more. Meanwhile
    the window and its web process hold about the bound at most, and give back what the read
    held; keys typed afterwards reach the shell."""
    from window_flood_test import Peak, rss, web_process
    no_key_repeat(env)
    t = Terminal(env, probe=EXTRAS, user_paste_limit=True)
    t.use_user_paste_limit()
    web = web_process(t.app.p.pid)
    check(web, "the window's web process is found")
    roads = [("PRIMARY", "a middle click", lambda: (t.move(*t.cell(30, 2)), env.x("xdotool", "click", "2"))),
             ("CLIPBOARD", "Ctrl+Shift+V", lambda: t.key("ctrl+shift+v"))]
    for i, (selection, road, paste) in enumerate(roads):
        sent_path = os.path.join(env.tmp, "sent-%d" % i)
        owner = env.spawn([env.args.xhelper, "stream", selection, sent_path], "xhelper-stream",
                          stdout=subprocess.PIPE)
        check(owner.stdout.readline().strip() == b"owner", "the endless owner owns %s" % selection)
        t.prompt()
        before = {"window": rss(t.app.p.pid), "web process": rss(web)}
        peaks = {"window": Peak(t.app.p.pid), "web process": Peak(web)}
        paste()
        toast = wait_probe(t.app, "extras", lambda s: s["toast"] == PASTE_TOO_LARGE[selection],
                           "%s says the text is too large" % road)["toast"]

        def sent():
            try:
                with open(sent_path) as f:
                    return int(f.read() or 0)
            except (OSError, ValueError):
                return 0
        # the owner stops once nobody takes its parts
        last, deadline = -1, time.time() + TIMEOUT
        while sent() != last and time.time() < deadline:
            last = sent()
            time.sleep(1)
        grew = {k: p.stop() - before[k] for k, p in peaks.items()}
        print("%s: %r; owner sent %d bytes; peak growth %s (load %.1f)" % (
            road, toast, last, ", ".join("%s %d MiB" % (k, v >> 20) for k, v in grew.items()), os.getloadavg()[0]))
        check(TEXT_MAX <= last <= TEXT_MAX + 2 * STREAM_PART,
              "%s: the read took %d bytes, not up to the bound" % (road, last))
        check(grew["window"] < 3 * TEXT_MAX, "%s: the window grew by %d MiB" % (road, grew["window"] >> 20))
        check(grew["web process"] < TEXT_MAX, "%s: the web process grew by %d MiB" % (road, grew["web process"] >> 20))
        owner.kill()
        owner.wait()
        # what the read held is given back
        deadline = time.time() + TIMEOUT
        while rss(t.app.p.pid) - before["window"] > TEXT_MAX // 2 and time.time() < deadline:
            time.sleep(0.2)
        held = rss(t.app.p.pid) - before["window"]
        check(held <= TEXT_MAX // 2, "%s: the window still holds %d MiB after the read" % (road, held >> 20))
        rows = latest(t.app, "term")["rows"]
        check(not any("endless-stream" in r for r in rows), "%s: part of the text was pasted: %r" % (road, rows))
        t.type_line("echo after-''%d" % i)
        t.shows("after-%d" % i, "keys typed after %s reach the shell" % road)
    check(t.app.p.poll() is None, "program still runs")


# Seconds a middle click may take before it counts as held up by a request nobody answers
# (the toolkit gives such a request up after about 31 s): far above a loaded machine's pastes.
STALL_BOUND = 15

# Reads what every paste event carries, as any paste handler on a page may.
PASTE_READER = r"""
window.addEventListener('paste', (e) => { if (e.clipboardData) e.clipboardData.getData('text/plain'); }, true);
"""


def case_middle_click_clipboard_hung(env):
    """The clipboard held by a program that never answers, and a paste handler on the page
    that reads what a paste event carries: middle clicks on the terminal paste the primary
    selection within about a second each. A paste of the web view's own on the button's
    release would read the clipboard from the page and hold the page, and with it the
    primary selection's answer, until the toolkit gave the read up."""
    t = Terminal(env, probe=EXTRAS + PASTE_READER)
    slow_owner(env, "CLIPBOARD", "clip~", -1)
    put(env, "primary", "mid~")
    t.prompt()
    t.move(*t.cell(30, 2))
    took = middle_clicks(t, "mid~", "pastes the primary selection")
    # A click held up by the web view's own read waits for the toolkit to give the clipboard
    # up (about 31 s); a loaded machine stays well inside the bound.
    check(all(d < STALL_BOUND for d in took), "middle clicks took %s s" % ", ".join("%.2f" % d for d in took))
    check(latest(t.app, "extras")["toast"] is None, "no word of a late paste: %r" % latest(t.app, "extras"))
    rows = latest(t.app, "term")["rows"]
    check(not any("clip~" in r for r in rows), "the clipboard was pasted by a middle click: %r" % rows)


def case_middle_click_after_stall(env):
    """A program that owns the primary selection and never answers: the middle click is
    dropped with a word. Once another program owns it, every later click pastes within
    about a second: the request left unanswered holds none of them up, and nothing of it
    is typed later."""
    t = Terminal(env, probe=EXTRAS, user_paste_limit=True)
    hung = slow_owner(env, "PRIMARY", "hung~", -1)
    t.prompt()
    t.use_user_paste_limit()
    t.move(*t.cell(30, 2))
    env.x("xdotool", "click", "2")
    toast = wait_probe(t.app, "extras", lambda s: s["toast"] is not None, "a word of the unanswered paste")["toast"]
    check("超时" in toast, "the word says the paste came too late: %r" % toast)
    hung.kill()
    t.use_user_paste_limit(False)
    put(env, "primary", "next~")
    took = middle_clicks(t, "next~", "after the unanswered one pastes")
    # A click held up by the unanswered request would wait for the toolkit to give that one
    # up (about 31 s) and be dropped; the bound is generous for a loaded machine.
    check(all(d < STALL_BOUND for d in took), "middle clicks after the unanswered one took %s s" %
          ", ".join("%.2f" % d for d in took))
    rows = latest(t.app, "term")["rows"]
    check(not any("hung~" in r for r in rows), "the unanswered text was typed: %r" % rows)
    check(t.app.p.poll() is None, "program still runs")


def case_paste_controls_unbracketed(env):
    """In a shell that did not ask for bracketed paste, pasted control characters act as
    typed keys: ^O would run the line, ^U kill what came before, ^C interrupt. A paste, by
    Ctrl+Shift+V and by a middle click, keeps none of them and runs nothing."""
    t, home, tag, roads = paste_roads(env)
    t.type_line("bind 'set enable-bracketed-paste off'")
    made = []
    try:
        for i, (selection, road, paste) in enumerate(roads):
            name = "ctl-%s-%d" % (tag, i)
            made += [os.path.join(home, name + s) for s in ("-a", "-b", "-c")]
            attack = "touch ~/%s-a\x0fecho x\x15touch ~/%s-b\x03touch ~/%s-c" % (name, name, name)
            shown = "touch ~/%s-aecho xtouch ~/%s-btouch ~/%s-c" % (name, name, name)
            owner = put(env, selection, attack)
            t.prompt()
            paste()
            t.state(lambda s: any(r.endswith("$ " + shown) for r in s["rows"]),
                    "%s pastes the text without its controls" % road)
            t.key("ctrl+c")
            t.prompt()
            t.type_line("echo after-''%d" % i)
            t.shows("after-%d" % i, "the shell answers after the paste")
            for path in made:
                check(not os.path.exists(path), "%s ran a pasted command: %s" % (road, path))
            owner.kill()
        check(t.app.p.poll() is None, "program still runs")
    finally:
        for path in made:
            if os.path.exists(path):
                os.remove(path)


def case_selection_gone_after_copy(env):
    """A word selected by a double click and copied with Ctrl+C is no longer selected: the
    highlight goes, and a maximise does not draw it again; Ctrl+Shift+C then copies nothing."""
    start_wm(env)
    t = Terminal(env, probe=EXTRAS)
    t.type_line("echo word-'sel'")
    s = t.shows("word-sel", "a word to select")
    row = s["rows"].index("word-sel")
    t.move(*t.cell(2, row))
    env.x("xdotool", "click", "--repeat", "2", "--delay", "80", "1")
    wait_probe(t.app, "extras", lambda s: s["selected"] == "word-sel" and s["drawn"] > 0,
               "the double click selects the word and highlights it")
    t.key("ctrl+c")
    wait_probe(t.app, "extras", lambda s: s["selected"] == "" and s["drawn"] == 0,
               "Ctrl+C copies the selection and drops it with its highlight")
    deadline = time.time() + TIMEOUT
    while read(env, "clipboard") != "word-sel" and time.time() < deadline:
        time.sleep(0.1)
    check(read(env, "clipboard") == "word-sel", "Ctrl+C copied the word: %r" % read(env, "clipboard"))

    max_button = latest(t.app, "extras")["max"]
    t.click(*max_button)
    wait_probe(t.app, "extras", lambda s: s["maxTitle"] == "还原", "the window is maximised")
    t.state(lambda s: s["grid"] is not None and s["grid"]["left"] is not None, "the terminal is laid out")
    # the terminal takes its new size over a few frames
    end = time.time() + 2
    while time.time() < end:
        e = latest(t.app, "extras")
        check(e["drawn"] == 0 and e["selected"] == "", "a highlight is drawn with nothing selected: %r" % e)
        time.sleep(0.1)
    shot = settled_shot(env, t.wid, "selection-after-maximise")
    e = latest(t.app, "extras")
    check(e["drawn"] == 0, "a highlight is drawn with nothing selected: %r (see %s)" % (e, shot))

    owner = put(env, "clipboard", "untouched")
    t.key("ctrl+shift+c")
    time.sleep(1)
    check(read(env, "clipboard") == "untouched", "Ctrl+Shift+C copied: %r" % read(env, "clipboard"))
    owner.kill()
    check(t.app.p.poll() is None, "program still runs")

# --- the frame -----------------------------------------------------------------------

# Where the frame's parts are and what the maximise button says.
FRAME_STATE = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  while (!document.querySelector('.titlebar')) await new Promise((r) => setTimeout(r, 50));
  const centre = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };
  let last = '';
  setInterval(() => {
    const max = document.querySelector('.tb-win .winbtn:nth-child(2)');
    const state = {
      maxTitle: max && max.title,
      max: centre(max),
      handles: document.querySelectorAll('.rz').length,
      drag: centre(document.querySelector('.tb-drag')),
      settings: centre(document.querySelector('.tb-tools .tb-btn')),
      panel: !!document.querySelector('.settings-panel'),
      newConn: centre([...document.querySelectorAll('button')].find((b) => b.textContent.includes('新建连接'))),
      status: centre(document.querySelector('.statusbar')),
      viewport: [window.innerWidth, window.innerHeight],
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; say('frame', state); }
  }, 100);
})();
"""


class Frame:
    def __init__(self, env, wm=True, **extra):
        self.env = env
        if wm:
            start_wm(env)
        self.app = env.start(script=FRAME_STATE, **extra)
        [self.wid] = env.wait_window()
        self.state(lambda s: s["drag"] is not None, "the title bar is drawn")

    def state(self, pred, what):
        return wait_probe(self.app, "frame", pred, what)

    def click(self, x, y, repeat=1):
        self.env.x("xdotool", "mousemove", "--window", str(self.wid), "--sync", str(x), str(y))
        self.env.x("xdotool", "click", "--repeat", str(repeat), "--delay", "80", "1")


def settled_shot(env, wid, name):
    """A screenshot once the window's picture has stopped changing (for looking at, not
    for deciding a test)."""
    path, last = None, None
    for _ in range(50):
        path = screenshot(env, wid, name)
        with open(path, "rb") as f:
            data = f.read()
        if data == last:
            break
        last = data
        time.sleep(0.2)
    return path


def start_wm(env):
    """Starts a window manager and waits until it has announced itself on the root window.
    On a loaded machine it may be slow to come up or, now and then, exit before it has
    taken the screen: then it is started again, and a failure says what it printed."""
    log_path = os.path.join(env.tmp, "openbox.log")
    deadline = time.time() + 2 * TIMEOUT  # not what the tests here are about
    for attempt in range(3):
        with open(log_path, "a") as log:
            log.write("-- start %d\n" % attempt)
            log.flush()
            wm = env.spawn(["openbox", "--sm-disable"], "openbox", stdout=log, stderr=log)
        while time.time() < deadline and wm.poll() is None:
            if "_NET_SUPPORTING_WM_CHECK(WINDOW)" in env.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout:
                return
            time.sleep(0.1)
        if wm.poll() is None:
            break  # still running but silent until the deadline
    with open(log_path) as log:
        raise Failure("the window manager did not start (exit %s): %s" % (wm.poll(), log.read()[-2000:]))


def case_frame_maximise(env):
    """A double click on the title bar maximises and restores, every time; the maximise
    button's tooltip follows."""
    f = Frame(env)
    env.x("xdotool", "windowfocus", "--sync", str(f.wid))
    f.state(lambda s: s["maxTitle"] == "最大化", "not maximised at first")
    for round_ in range(3):
        s = latest(f.app, "frame")
        f.click(*s["drag"], repeat=2)
        # the page's state and its layout settle apart: wait for both
        s = f.state(lambda s: s["maxTitle"] == "还原" and s["handles"] == 0 and s["viewport"][0] == 1600,
                    "double click %d maximises; the button says 还原" % (round_ + 1))
        check(env.info(f.wid)["width"] == 1600, "maximised to the screen: %r" % env.info(f.wid))
        if round_ == 0:
            settled_shot(env, f.wid, "frame-maximised")
        f.click(*s["drag"], repeat=2)
        s = f.state(lambda s: s["maxTitle"] == "最大化" and s["handles"] == 8 and s["viewport"][0] < 1600,
                    "double click %d restores; the button says 最大化" % (round_ + 1))
        if round_ == 0:
            settled_shot(env, f.wid, "frame-restored")
    # the button itself
    f.click(*s["max"])
    f.state(lambda s: s["maxTitle"] == "还原", "the maximise button maximises; it then says 还原")
    check(f.app.p.poll() is None, "program still runs")


class FullHdEnv(Env):
    SCREEN = "1920x1080x24"


def case_hidpi_first_size(env):
    """On a 1920x1080 screen at scale 2, the window opens inside the screen, status bar and
    all."""
    f = Frame(env, GDK_SCALE="2")
    s = f.state(lambda s: s["status"] is not None and s["newConn"] is not None, "the page is laid out")
    info = env.info(f.wid)
    shot = settled_shot(env, f.wid, "hidpi-first")
    check(info["width"] <= 1920 and info["height"] <= 1080,
          "the window fits the screen: %r (see %s)" % (info, shot))
    geo = dict(line.split("=", 1) for line in
               env.x("xdotool", "getwindowgeometry", "--shell", str(f.wid)).stdout.split())
    check(int(geo["Y"]) >= 0 and int(geo["Y"]) + info["height"] <= 1080, "placed on the screen: %r" % geo)
    w, h = s["viewport"]
    check(s["status"][1] < h and s["newConn"][1] < h, "status bar and 新建连接 are inside the page: %r" % s)


case_hidpi_first_size.env = FullHdEnv


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
