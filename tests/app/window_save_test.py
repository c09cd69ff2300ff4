#!/usr/bin/python3
"""Downloads through the save chooser, under a private Xvfb with a window manager.

    window_save_test.py CASE --pelko PATH --xhelper PATH

A remote file is downloaded from the file pane's menu (下载到…) into a local folder through
GTK's save chooser; keys and clicks are real X input (xdotool). The session is a throwaway
sshd's; the page reports its file pane and transfers through PELKO_TEST_SCRIPT (see
window_test.py). After each step the local folder is compared byte for byte.
"""
import hashlib
import os
import pwd
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import (cases_of, run_cases, MachinePaused, PAUSE, TIMEOUT, TYPING_PAUSE_MS, Failure,  # noqa: E402
                         check, latest, start_sshd, wait_probe)
from window_clipboard_test import start_wm  # noqa: E402


# Connects one tab, shows its file pane on the remote folder and the local folder, and
# reports every 100 ms what changed: the remote rows and the menu's items (window
# coordinates of their middles) and the transfers with what their rows show.
FILES_STATE = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  const until = async (f) => { for (;;) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 100)); } };
  const centre = (el) => { const b = el.getBoundingClientRect(); return [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)]; };
  await until(() => window.__shell && window.__files && window.__inspect && window.__termHandles);
  window.__shell.getState().connect({title: 'save', host: '127.0.0.1', port: %(port)d, user: '%(user)s',
                                     auth: {kind: 'password', password: '%(password)s'}});
  const tab = await until(() => window.__shell.getState().tabs.find((t) => t.status !== 'connecting'));
  say('status', tab.status);
  window.__inspect.getState().setOpen(true);
  await until(() => document.querySelectorAll('.insp-seg .seg-item').length > 1);
  document.querySelectorAll('.insp-seg .seg-item')[1].click();
  await window.__files.getState().loadLocal('%(local)s');
  window.__files.getState().navRemote(tab.id, '%(remote)s');
  let last = '';
  setInterval(() => {
    const rows = {};
    for (const r of document.querySelectorAll('.fx-pane.is-remote .fx-row')) {
      rows[r.querySelector('.fx-name-text').textContent] = centre(r);
    }
    const menu = document.querySelector('.ctx-menu');
    const items = {};
    if (menu) for (const b of menu.querySelectorAll('.ctx-item')) items[b.querySelector('.ctx-label').textContent] = centre(b);
    const shown = [...document.querySelectorAll('.fx-xfer-row')].map((r) =>
        [r.querySelector('.fx-xfer-name').textContent, r.querySelector('.fx-xfer-status').textContent]);
    // the tab's terminal: its last rows
    const term = window.__termHandles.get(tab.id)?.term;
    const lines = [];
    if (term) {
      const b = term.buffer.active;
      for (let y = 0; y < b.length; y++) { const l = b.getLine(y).translateToString(true); if (l) lines.push(l); }
    }
    const state = {
      rows, menu: menu ? items : null, shown,
      transfers: window.__files.getState().transfers.map((t) => ({name: t.name, state: t.state, local: t.local})),
      terminal: lines.slice(-6),
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; say('fx', state); }
  }, 100);
})();
"""

CHOOSER = "保存 \u2068%s\u2069 到…"  # the chooser's title for a remote name (isolated as in the page)
ASKED_AGAIN = re.compile(r"file dialog asks again for (.*) \(it named .*\)$", re.M)


class Pane:
    """One window with a connected tab's file pane, a remote folder and a local folder."""

    def __init__(self, env, remote_files, local_files):
        self.env = env
        port = start_sshd(env)
        user = pwd.getpwnam("pelko-pw")
        self.remote = os.path.join(user.pw_dir, "save-window-%d" % os.getpid())
        shutil.rmtree(self.remote, ignore_errors=True)
        os.mkdir(self.remote)
        env.remote_folder = self.remote  # removed by the case's end
        self.remote_data = {}
        for name, size in remote_files.items():
            data = os.urandom(size)
            with open(os.path.join(self.remote, name), "wb") as f:
                f.write(data)
            os.chown(os.path.join(self.remote, name), user.pw_uid, user.pw_gid)
            self.remote_data[name] = data
        os.chown(self.remote, user.pw_uid, user.pw_gid)
        self.local = os.path.join(env.tmp, "downloads")
        os.mkdir(self.local)
        self.expected = {}  # what the local folder must hold, name -> bytes
        for name, data in local_files.items():
            self.put(name, data)
        start_wm(env)
        password = os.environ.get("PELKO_FIXTURE_PASSWORD", "pelko-test-password")
        # app=debug: the chooser logs each key it sees
        self.app = env.start(PELKO_LOG="app=debug", script=FILES_STATE % {
            "port": port, "user": "pelko-pw", "password": password, "local": self.local, "remote": self.remote})
        [self.wid] = env.wait_window()
        check(wait_probe(self.app, "status", lambda s: s != "connecting", "the tab connects", 3 * TIMEOUT)
              == "connected", "the session opens")
        self.state(lambda s: set(remote_files) <= set(s["rows"]), "the remote rows are shown")

    def put(self, name, data):
        with open(os.path.join(self.local, name), "wb") as f:
            f.write(data)
        self.expected[name] = data

    def state(self, pred, what):
        return wait_probe(self.app, "fx", pred, what)

    def folder_holds(self, what):
        """The local folder holds exactly the expected files (those in its folders by their
        path under it), byte for byte."""
        names = sorted(os.path.relpath(os.path.join(root, f), self.local)
                       for root, _, files in os.walk(self.local) for f in files)
        check(names == sorted(self.expected), "%s: the local folder holds %r, not %r" % (what, names, sorted(self.expected)))
        for name, data in self.expected.items():
            with open(os.path.join(self.local, name), "rb") as f:
                got = f.read()
            check(got == data, "%s: %s was changed (%d bytes, sha256 %s)" % (
                what, name, len(got), hashlib.sha256(got).hexdigest()[:16]))

    def click_main(self, x, y, button=1):
        self.env.x("xdotool", "mousemove", "--window", str(self.wid), "--sync", str(x), str(y))
        self.env.x("xdotool", "click", str(button))

    def open_chooser(self, remote_name):
        """下载到… from the remote row's menu: the chooser's window once it has the keyboard."""
        self.env.x("xdotool", "windowactivate", "--sync", str(self.wid))
        self.click_main(*latest(self.app, "fx")["rows"][remote_name], button=3)
        item = self.state(lambda s: s["menu"] and "下载到…" in s["menu"], "the row's menu")["menu"]["下载到…"]
        self.click_main(*item)
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            found = self.env.x("xdotool", "search", "--onlyvisible", "--name", "^" + CHOOSER % remote_name + "$").stdout.split()
            if found and self.focused() == int(found[0]):
                return int(found[0])
            time.sleep(0.2)
        raise Failure("no save chooser with the keyboard for " + remote_name)

    def focused(self):
        out = self.env.x("xdotool", "getactivewindow").stdout.strip()
        return int(out) if out.isdigit() else None

    def geometry(self, wid):
        out = self.env.x("xwininfo", "-id", str(wid)).stdout
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
        return get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")

    def visible(self, wid):
        return str(wid) in self.env.x("xdotool", "search", "--onlyvisible", "--name", ".*").stdout.split()

    def wait_gone(self, wid, what):
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            if not self.visible(wid):
                return
            time.sleep(0.1)
        raise Failure(what)

    def asked_again(self):
        return ASKED_AGAIN.findall(self.app.text())

    def question(self, chooser):
        """The window of GTK's replace question over the chooser, once it has the keyboard."""
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            w = self.question_now(chooser)
            if w is not None:
                return w
            time.sleep(0.2)
        raise Failure("no replace question over the chooser")

    def question_now(self, chooser):
        """GTK's replace question over the chooser if it has the keyboard now, else None."""
        w = self.focused()
        if w is None or w in (chooser, self.wid):
            return None
        name = self.env.x("xdotool", "getwindowname", str(w)).stdout.strip()
        return w if name != "Marnet" and not name.startswith("保存") else None

    def transfers(self):
        return latest(self.app, "fx")["transfers"]

    def downloaded(self, count, name, remote_name, what):
        """The newest of `count` transfers wrote `name` from `remote_name` and shows 完成 (under
        the remote file's name), and the folder holds it."""
        path = os.path.join(self.local, name)
        s = self.state(lambda s: len(s["transfers"]) == count and s["transfers"][0]["state"] != "running",
                       "%s: the transfer ends" % what)
        t = s["transfers"][0]
        check(t == {"name": remote_name, "state": "done", "local": path}, "%s: the transfer is %r" % (what, t))
        self.state(lambda s: s["shown"] and s["shown"][0] == [remote_name, "完成"],
                   "%s: the transfer list shows %s 完成" % (what, remote_name))
        self.expected[name] = self.remote_data[remote_name]
        self.folder_holds(what)


# The local folder: the file a click on the chooser's list would pick, beside enough others
# that the list is full of files wherever it is clicked.
def local_files():
    files = {"notes.txt": b"the user's notes\n" * 64}
    for n in range(40):
        files["note-%02d.txt" % n] = (b"note %02d\n" % n) * (n + 1)
    return files


# A command for the shell, typed on after the Enter that confirmed the chooser's name.
COMMAND = "echo typed-after-save-enter"
# The log's line for each key the chooser or GTK's question over it saw (app=debug), and the
# one when the chooser shows that keys typed on went nowhere.
KEY_SEEN = re.compile(r"file dialog key (held|taken) ")
KEY_TIME = re.compile(r"file dialog key (?:held|taken) at (\d+)")
HELD_SAID = "file dialog holds keys typed on"


def typed_unbroken(text, seen):
    """Raises MachinePaused if the keys typed on after the Enter (those the chooser saw after the
    first `seen` and the Enter, 20 ms apart) had a pause in them by the X server's times: the
    first key after it is rightly taken as meant. (A pause before them the rounds allow for:
    the chooser has answered or holds them.)"""
    times = [int(t) for t in KEY_TIME.findall(text)][seen + 1:]
    paused = [(i, b - a) for i, (a, b) in enumerate(zip(times, times[1:])) if b - a >= TYPING_PAUSE_MS]
    if paused:
        raise MachinePaused("the machine paused the typing after Enter: %s" % ", ".join(
            "%d ms before its key %d" % (ms, i + 2) for i, ms in paused))


def case_save_input_after_enter(env):
    """Enter in the chooser, then input at once or a moment later (a click on its file list,
    letters, a whole command for the shell with its Enter) while GTK still checks the name:
    nothing but the confirmed file is ever written, an existing one only after a deliberate
    Replace. Where the chooser would answer with another file, or keys typed on reached it,
    it asks again with the confirmed name, those keys reach nothing (neither its name field,
    nor GTK's replace question, nor the terminal) and an Enter after a pause saves that name;
    a chooser that answered before the typing leaves the whole command to the terminal."""
    pane = Pane(env, {"big.bin": 3 << 20, "numbers.txt": 70000}, local_files())
    pane.folder_holds("at the start")
    rounds = [
        # (what, remote file, the input after Enter, seconds between Enter and it, whether
        #  the local folder holds a file of that name)
        ("a click on the list 0.3 s after Enter", "big.bin", "click", 0.3, False),
        ("a click on the list right after Enter", "big.bin", "click", 0, False),
        ("typing 0.3 s after Enter", "numbers.txt", "type", 0.3, False),
        ("typing right after Enter", "numbers.txt", "type", 0, False),
        ("a command typed on right after Enter", "numbers.txt", "command", 0, False),
        ("a command typed on 0.3 s after Enter", "numbers.txt", "command", 0.3, False),
        ("a command typed on 0.8 s after Enter", "numbers.txt", "command", 0.8, False),
        ("a command typed on right after Enter on an existing name", "numbers.txt", "command", 0, True),
        ("a command typed on 0.3 s after Enter on an existing name", "numbers.txt", "command", 0.3, True),
    ]
    count = 0
    for what, remote_name, given, delay, over in rounds:
        if over:
            pane.put(remote_name, b"the user's own %s\n" % remote_name.encode())
        chooser = pane.open_chooser(remote_name)
        # the chooser lists the local folder: the pointer waits over its file list
        x, y, w, h = pane.geometry(chooser)
        env.x("xdotool", "mousemove", "--sync", str(x + w * 7 // 10), str(y + h * 6 // 10))
        time.sleep(0.5)  # the list fills in
        before = len(pane.asked_again())
        seen = len(KEY_SEEN.findall(pane.app.text()))
        said = pane.app.text().count(HELD_SAID)
        shell = latest(pane.app, "fx")["terminal"]
        then = ["sleep", str(delay)] if delay else []
        if given == "click":
            env.x("xdotool", "key", "Return", *then, "click", "1")
        elif given == "type":
            env.x("xdotool", "key", "Return", *then, "type", "--delay", "20", "ec")
        else:
            keys = env.keys_of(COMMAND + "\n")
            env.x("xdotool", "key", "Return", *then, "key", "--delay", "20", *keys)
        if given == "command":
            # the chooser answered, or it (or GTK's question over it) has seen every key
            deadline = time.time() + TIMEOUT
            while (time.time() < deadline and pane.visible(chooser)
                   and len(KEY_SEEN.findall(pane.app.text())) < seen + 1 + len(keys)):
                time.sleep(0.1)
        else:
            # either the chooser answered (with the confirmed file) or it asks again
            deadline = time.time() + TIMEOUT
            while time.time() < deadline and pane.visible(chooser) and len(pane.asked_again()) == before:
                time.sleep(0.1)
        typed_unbroken(pane.app.text(), seen)
        asked = pane.visible(chooser)
        question = pane.question_now(chooser) if asked else None
        sys.stderr.write("%s: the chooser %s\n" % (
            what, "answered" if not asked else "stays under its question" if question else "asks again"))
        if asked:
            if question is None:
                again = pane.asked_again()
                check(len(again) > before, "%s: the chooser neither answered nor asked again" % what)
                check(again[-1] == os.path.join(pane.local, remote_name),
                      "%s: asked again for %r" % (what, again[-1]))
            time.sleep(1)  # nothing is written while the chooser asks
            pane.folder_holds(what + ": while the chooser asks again")
            check(len(pane.transfers()) == count, "%s: no transfer while the chooser asks again" % what)
            if given == "command":
                check(pane.app.text().count(HELD_SAID) > said,
                      "%s: the chooser does not say that the keys typed on went nowhere" % what)
            if question is None:
                # the confirmed name is back in the name field, which has the keyboard
                env.x("xdotool", "windowactivate", "--sync", str(chooser))
                time.sleep(PAUSE)
                env.x("xdotool", "key", "Return")
                if over:
                    question = pane.question(chooser)
            if question is not None:
                time.sleep(PAUSE)
                env.x("xdotool", "key", "alt+r")  # _Replace
        else:
            check(not over, "%s: %s was replaced without the user's answer" % (what, remote_name))
        pane.wait_gone(chooser, what + ": the chooser closes")
        count += 1
        pane.downloaded(count, remote_name, remote_name, what)
        if given == "command":
            if asked:
                time.sleep(1)
                rows = latest(pane.app, "fx")["terminal"]
                check(rows == shell, "%s: keys typed on reached the terminal: %r" % (what, rows))
            else:
                # the chooser had gone: the command, whole, is the shell's
                pane.state(lambda s: len(s["terminal"]) >= 3 and s["terminal"][-3].endswith("$ " + COMMAND)
                           and s["terminal"][-2] == "typed-after-save-enter",
                           "%s: the command reaches the shell whole" % what)
        os.remove(os.path.join(pane.local, remote_name))
        del pane.expected[remote_name]


def case_save_keyboard_back(env):
    """The chooser that answered gives the keyboard back to the window before it goes: the
    window has the focus before the chooser is unmapped, so a key typed in that moment
    reaches the terminal rather than no window while the window manager moves the focus."""
    pane = Pane(env, {"numbers.txt": 70000}, local_files())
    chooser = pane.open_chooser("numbers.txt")
    time.sleep(0.5)  # the list fills in
    order = env.spawn([env.args.xhelper, "order", str(chooser), str(pane.wid)], "order",
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    check(order.stdout.readline().strip() == "ready", "the order helper watches")
    env.x("xdotool", "key", "Return")
    pane.wait_gone(chooser, "the chooser closes")
    seen = [order.stdout.readline().strip(), order.stdout.readline().strip()]
    order.stdin.close()
    check(seen == ["focus", "unmap"], "the window got the keyboard only after the chooser went: %r" % seen)
    pane.downloaded(1, "numbers.txt", "numbers.txt", "the chooser's answer")


def case_save_main_road(env):
    """A new name typed in the chooser is where the file is saved; an existing name brings
    GTK's replace question, and the file is replaced only after Replace."""
    pane = Pane(env, {"big.bin": 1 << 20}, local_files())
    pane.put("old.txt", b"old contents\n" * 10)

    chooser = pane.open_chooser("big.bin")
    env.x("xdotool", "key", "ctrl+a")
    env.type_text("copy.bin", delay=20)
    env.x("xdotool", "key", "Return")
    pane.wait_gone(chooser, "a new name: the chooser closes")
    pane.downloaded(1, "copy.bin", "big.bin", "a new name")

    chooser = pane.open_chooser("big.bin")
    env.x("xdotool", "key", "ctrl+a")
    env.type_text("old.txt", delay=20)
    env.x("xdotool", "key", "Return")
    question = pane.question(chooser)
    time.sleep(PAUSE)  # a question that comes up takes no key typed on at once
    env.x("xdotool", "key", "Escape")  # keep the old file
    pane.wait_gone(question, "the question goes")
    check(pane.visible(chooser), "declining the replace keeps the chooser open")
    pane.folder_holds("an existing name, declined")
    check(len(pane.transfers()) == 1, "declining the replace starts no transfer")
    env.x("xdotool", "windowactivate", "--sync", str(chooser))
    env.x("xdotool", "key", "Return")
    question = pane.question(chooser)
    time.sleep(PAUSE)
    env.x("xdotool", "key", "alt+r")  # _Replace
    pane.wait_gone(chooser, "an existing name, replaced: the chooser closes")
    pane.downloaded(2, "old.txt", "big.bin", "an existing name, replaced")


def case_save_folder_entered(env):
    """A folder's name and Enter in the chooser goes into that folder (GTK's navigation, no
    confirmation of a file): the name typed after it, at once, 0.3 s or 0.8 s later, fills
    the name field and an Enter then saves the file in that folder."""
    pane = Pane(env, {"report.json": 5000}, local_files())
    rounds = [("the name typed right after", 0), ("the name typed 0.3 s after", 0.3),
              ("the name typed 0.8 s after", 0.8)]
    folder = ""  # the chooser opens where the last download went: each folder is in the last
    for count, (what, delay) in enumerate(rounds, 1):
        sub = "sub%d" % count
        folder = os.path.join(folder, sub)
        os.mkdir(os.path.join(pane.local, folder))
        chooser = pane.open_chooser("report.json")
        time.sleep(0.5)  # the list fills in
        env.x("xdotool", "key", "ctrl+a")
        env.type_text(sub, delay=40)
        time.sleep(PAUSE)
        then = ["sleep", str(delay)] if delay else []
        # the name's Enter after a look at it (GTK enables its button only once the name
        # field has rested 150 ms: an Enter before that, GTK's own chooser ignores)
        env.x("xdotool", "key", "Return", *then, "key", "--delay", "40", *env.keys_of("report.json"),
              "sleep", "0.3", "key", "Return")
        pane.wait_gone(chooser, "%s: the chooser saves (it asked again %d times)" % (what, len(pane.asked_again())))
        pane.downloaded(count, os.path.join(folder, "report.json"), "report.json", what)


def case_save_typing_never_replaces(env):
    """下载到… on numbers.txt, Enter, then commands meant for the terminal typed on: `echo one`⏎
    at once, `aaa`⏎ after a pause, `ls`⏎ after another. No local file is replaced and no key
    reaches the terminal. Where `aaa` named aaa.txt (it exists) GTK asks whether to replace it:
    the `ls`⏎ is typing at that question, not an answer. (Where the chooser asked again late
    enough that `aaa`⏎ was still typing on, `ls` after the pause names a new file.) GTK's
    question keeps the file by default: an Enter after a pause there saves nothing."""
    pane = Pane(env, {"numbers.txt": 70000}, local_files())
    pane.put("aaa.txt", b"the user's own aaa.txt\n")
    shell = pane.state(lambda s: s["terminal"] and s["terminal"][-1].endswith("$ "), "the shell's prompt")["terminal"]
    count = 0
    for first, second in [(0.8, 0.8), (0.8, 0.6), (0.6, 0.6)]:
        what = "`aaa` after %.1f s, `ls` after %.1f s" % (first, second)
        chooser = pane.open_chooser("numbers.txt")
        time.sleep(0.5)  # the list fills in
        seen = len(KEY_SEEN.findall(pane.app.text()))
        keys = [env.keys_of(t) for t in ("echo one\n", "aaa\n", "ls\n")]
        env.x("xdotool", "key", "Return", "key", "--delay", "40", *keys[0], "sleep", str(first),
              "key", "--delay", "40", *keys[1], "sleep", str(second), "key", "--delay", "40", *keys[2])
        # every key reached the chooser or GTK's question over it (or the chooser answered)
        total = 1 + sum(len(k) for k in keys)
        deadline = time.time() + TIMEOUT
        while (time.time() < deadline and pane.visible(chooser)
               and len(KEY_SEEN.findall(pane.app.text())) < seen + total):
            time.sleep(0.1)
        time.sleep(1)  # a download would have started
        question = pane.question_now(chooser) if pane.visible(chooser) else None
        transfers = pane.transfers()
        sys.stderr.write("%s: %s\n" % (what, "the replace question stays open" if question
                                        else "the chooser asks again" if pane.visible(chooser)
                                        else "saved as " + os.path.basename(transfers[0]["local"])))
        if len(transfers) > count:
            # a name typed after a pause names a new file; none that exists is written
            name = os.path.basename(transfers[0]["local"])
            check(name not in pane.expected, "%s: %s was replaced" % (what, name))
            count += 1
            pane.wait_gone(chooser, what + ": the chooser closes")
            pane.downloaded(count, name, "numbers.txt", what)
            os.remove(os.path.join(pane.local, name))
            del pane.expected[name]
            continue
        pane.folder_holds(what)
        if question is not None:
            time.sleep(PAUSE)
            env.x("xdotool", "key", "Return")  # the question's default: keep the file
            pane.wait_gone(question, "%s: Enter answers the question" % what)
            time.sleep(1)
            check(pane.visible(chooser), "%s: the chooser stays after the question's default" % what)
        env.x("xdotool", "windowactivate", "--sync", str(chooser))
        time.sleep(PAUSE)
        env.x("xdotool", "key", "Escape")
        pane.wait_gone(chooser, what + ": Esc closes the chooser")
        time.sleep(1)
        check(len(pane.transfers()) == count, "%s: a transfer started: %r" % (what, pane.transfers()))
        pane.folder_holds(what + ", the chooser closed")
    rows = latest(pane.app, "fx")["terminal"]
    check(rows == shell, "keys typed on reached the terminal: %r" % rows)

    # GTK's question over an existing name: Enter after a pause keeps the file, and the
    # chooser stays for another name
    chooser = pane.open_chooser("numbers.txt")
    env.x("xdotool", "key", "ctrl+a")
    env.type_text("aaa.txt", delay=40)
    time.sleep(PAUSE)
    env.x("xdotool", "key", "Return")
    question = pane.question(chooser)
    time.sleep(PAUSE)
    env.x("xdotool", "key", "Return")
    pane.wait_gone(question, "Enter answers the question")
    time.sleep(1)
    check(pane.visible(chooser), "the chooser stays after the question's default")
    check(len(pane.transfers()) == count, "the question's default started a transfer: %r" % pane.transfers())
    pane.folder_holds("the question's default")


def end_case(fn):
    """Runs a case, then removes its remote folder."""
    def run(env):
        try:
            fn(env)
        finally:
            folder = getattr(env, "remote_folder", None)
            if folder:
                shutil.rmtree(folder, ignore_errors=True)
    run.__doc__ = fn.__doc__
    return run


case_save_input_after_enter = end_case(case_save_input_after_enter)
case_save_main_road = end_case(case_save_main_road)
case_save_folder_entered = end_case(case_save_folder_entered)
case_save_typing_never_replaces = end_case(case_save_typing_never_replaces)


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
