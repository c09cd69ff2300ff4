#!/usr/bin/python3
"""Who holds the keyboard in the real window, under a private Xvfb: a dialog that opens takes
the typing, a background tab's question never takes a key, a question that opens while the
user types on takes none of that run (only keys pressed after a pause), Tab and Shift+Tab go
round a question's own controls and Enter or space presses the one reached, and with nothing
open over it the terminal gets every key, Esc included.

    window_keyboard_test.py CASE --pelko PATH --xhelper PATH

Keys and clicks are real X input (xdotool); what counts is what reached the server: the
line the shell ran, the file vim wrote there (the shell runs as the fixture user pelko-pw).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import (cases_of, run_cases, MachinePaused, PAUSE, TIMEOUT, TYPING_PAUSE_MS,  # noqa: E402
                         check, fixture_key, latest, seed_key_profile, start_sshd, wait_probe)
from window_clipboard_test import PROMPT  # noqa: E402
from window_input_test import Window, fill_form, saved_through_form, server_folder  # noqa: E402
from window_tabs_test import PASSPHRASE, HeldDoor  # noqa: E402


def half_typed_road(open_layer, what):
    """A command half typed at the shell, then `open_layer` opens something over the terminal
    that takes the keyboard: the rest of the line and its Enter go to it, not to the shell."""
    def case(env):
        w = Window(env)
        t = w.t
        t.env.type_text("echo half-''typed", delay=30)
        t.state(lambda s: any(r.endswith("$ echo half-''typed") for r in s["rows"]), "the first half is typed")
        open_layer(w)
        t.env.type_text(" more", delay=30)
        t.key("Return")
        w.caught_up()
        rows = latest(t.app, "term")["rows"]
        check("half-typed more" not in rows and "half-typed" not in rows,
              "the typing went through the %s to the shell: %r" % (what, [r for r in rows if r]))
        # what was typed into the layer stays there: closed, the shell's line is as it was
        if not closed(latest(w.app, "ui")):
            t.key("Escape")
        w.ui(closed, "the %s closes" % what)
        t.state(lambda s: s["focused"], "the terminal has the keyboard again")
        t.key("Return")
        s = t.state(lambda s: "half-typed" in s["rows"] or "half-typed more" in s["rows"], "the half-typed line runs")
        check("half-typed" in s["rows"], "the shell ran: %r" % [r for r in s["rows"] if r])
    case.__doc__ = ("A command half typed, then the %s opens: the rest of the line and Enter do not "
                    "reach the shell; once it closes, the line runs as it was." % what)
    return case


def closed(s):
    return s["ioClose"] is None and s["update"] is None and not s["panel"]


def open_import_export(w):
    w.press("the import and export button", "io")
    w.ui(lambda s: s["ioClose"] is not None, "the import and export dialog opens")


def open_failed_update(w):
    w.press("the settings button", "settings")
    w.press("检查更新 in the settings panel", "checkUpdate")
    # the update source of the tests refuses at once: the check ends in its failure
    w.ui(lambda s: s["update"] == "error", "the update dialog shows the failed check")


case_typing_over_import_export = half_typed_road(open_import_export, "import and export dialog")
case_typing_over_update_dialog = half_typed_road(open_failed_update, "update dialog")


def vim_writes(w, name):
    """Runs vim on a fresh file in the terminal that has the keyboard and writes one line with
    `ifirst line`, Esc, `:wq`: every key, Esc included, must reach vim for the file to be
    written."""
    t = w.t
    folder = tempfile.mkdtemp(prefix="pelko-vim-")
    os.chmod(folder, 0o777)
    try:
        path = os.path.join(folder, name)
        t.type_line("vim -u NONE -N %s" % path)
        t.state(lambda s: sum(r.startswith("~") for r in s["rows"]) > 3, "vim shows the empty file")
        t.env.type_text("ifirst line", delay=30)
        t.key("Escape")
        t.env.type_text(":wq", delay=30)
        t.key("Return")
        deadline = time.time() + TIMEOUT
        while not os.path.exists(path) and time.time() < deadline:
            time.sleep(0.2)
        check(os.path.exists(path), "vim wrote nothing: Esc or :wq did not reach it (screen %r, keyboard on %s)"
              % ([r for r in latest(t.app, "term")["rows"] if r and not r.startswith("~")],
                 latest(w.app, "ui")["focus"]))
        t.prompt()  # vim has ended: the file is whole
        with open(path) as f:
            got = f.read()
        check(got == "first line\n", "vim wrote %r" % got)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def case_vim_beside_settings(env):
    """The settings panel opened by a click leaves the keyboard in the terminal: vim gets every
    key, its Esc too, and writes the file."""
    w = Window(env)
    w.press("the settings button", "settings")
    w.ui(lambda s: s["panel"], "the settings panel opens")
    vim_writes(w, "beside-settings")


def passphrase_key():
    """The fixture's key that needs a passphrase (PASSPHRASE)."""
    return os.path.join(os.path.dirname(fixture_key()), "id_ed25519_pass")


def saved_key_login(env, passphrase=True):
    """A saved key login to an sshd of its own (its folder outside the case's: sshd reads it as
    the key user), whose key needs a passphrase that is not stored, or, without `passphrase`,
    none; returns the sshd's folder."""
    server_dir = tempfile.mkdtemp(prefix="pelko-window-sshd-")
    seed_key_profile(env, start_sshd(env, server_dir), "saved", passphrase_key() if passphrase else None)
    return server_dir


def case_background_question(env):
    """A key login asks its passphrase in one tab; after Ctrl+Shift+Tab the question, hidden,
    takes no key: what is typed at once does not go into it, and vim in the other tab gets
    its Esc and writes the file. The question is there again when its tab comes back."""
    server_dir = saved_key_login(env)
    try:
        w = Window(env)
        t = w.t
        w.press("the saved key login", "sess")
        w.ui(lambda s: s["secret"] is not None and s["secret"]["shown"] and s["active"] == 1,
             "the key login asks for its passphrase")
        time.sleep(PAUSE)  # a key typed at once would be held back by the question that came up
        t.key("ctrl+shift+Tab")
        w.ui(lambda s: s["active"] == 0 and not (s["secret"] or {}).get("shown"), "Ctrl+Shift+Tab shows the first tab")
        t.env.type_text("typed-at-once", delay=30)
        s = w.caught_up()
        check(not (s["secret"] or {}).get("typed"), "typing after the switch went into the hidden passphrase field: %r"
              % s["secret"])
        w.click(t.cell(40, 1))
        t.state(lambda s: s["focused"], "a click gives the terminal the keyboard")
        t.key("ctrl+u")  # whatever of the typing reached the shell's line
        vim_writes(w, "behind-question")
        s = latest(w.app, "ui")
        check(not (s["secret"] or {}).get("typed"), "the hidden question took keys meant for vim: %r" % s["secret"])
        t.key("ctrl+Tab")
        w.ui(lambda s: s["active"] == 1 and s["secret"] is not None and s["secret"]["shown"],
             "the question is there again when its tab comes back")
    finally:
        shutil.rmtree(server_dir, ignore_errors=True)


def case_enter_over_session_menu(env):
    """Enter with a saved session's menu open does not connect that session, and leaves no
    menu drawn once Esc has closed it."""
    server_dir = saved_key_login(env)
    try:
        w = Window(env)
        at = w.ui(lambda s: s["sess"] is not None, "the saved session is listed")["sess"]
        w.t.click(*at, button=3)
        w.pointer = tuple(at)
        w.ui(lambda s: s["menu"] is not None and "连接" in s["menu"], "the session's menu opens")
        w.t.key("Return")
        s = w.caught_up()
        check(len(s["tabs"]) == 1 and s["secret"] is None,
              "Enter over the menu connected the session: tabs %r" % s["tabs"])
        if s["menu"] is not None:
            w.t.key("Escape")
        s = w.ui(lambda s: s["menu"] is None, "the menu closes")
        check(len(s["tabs"]) == 1, "the menu's closing connected the session: tabs %r" % s["tabs"])
        w.types_into_terminal("session menu")
    finally:
        shutil.rmtree(server_dir, ignore_errors=True)


def case_path_field(env):
    """A path typed into the file pane's path field is what 上一级 and 刷新 act on; after Enter or
    Esc in the field the terminal has the keyboard."""
    folder = server_folder("path-field", dirs=("a", "a/b"))
    try:
        w = Window(env, folder)
        t = w.t

        def typed_path(path):
            w.press("the remote path", "fxPath")
            w.ui(lambda s: s["files"]["editing"] is not None, "a click on the path makes it a field")
            t.key("ctrl+a")
            t.env.type_text(path, delay=20)
            w.ui(lambda s: s["files"]["editing"] == path, "the field reads the typed path")

        def listed(path, what):
            # the field closes as the pane takes the typed path (or, after Esc, keeps its own)
            w.ui(lambda s: s["files"]["path"] == path and not s["files"]["loading"] and s["files"]["editing"] is None,
                 what)

        listed(folder, "the pane lists the folder")
        for button, typed, shown in (("fxUp", folder + "/a/b", folder + "/a"),
                                     ("fxRefresh", folder + "/a/b", folder + "/a/b")):
            typed_path(typed)
            w.press("the pane's %s button" % button, button)
            listed(shown, "%s acts on the typed path %s" % (button, typed))
        for key, typed, shown in (("Return", folder, folder), ("Escape", folder + "/a", folder)):
            typed_path(typed)
            t.key(key)
            listed(shown, "%s in the field: the pane lists %s" % (key, shown))
            w.types_into_terminal("path field " + key)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# Every tab with its status, whether its terminal has the keyboard and the last rows it shows,
# and the question open in view with the control of it that has the keyboard (a button by its
# text, a field by its type, null when the keyboard is outside the question).
TABS_STATE = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  // the right Shift's releases, as the page's other probe counts them (Window.caught_up)
  let marks = 0;
  window.addEventListener('keyup', (e) => { if (e.code === 'ShiftRight') marks++; }, true);
  // Every key that types (not a lone modifier), as the page times it, and the pauses of
  // TYPING_PAUSE_MS or more before one: [how many came before it, the pause in ms]. Counted
  // ahead of the page's own handlers (this part runs as the document starts), so keys that a
  // question holds back are counted too.
  const typed = {n: 0, at: null, pauses: []};
  window.addEventListener('keydown', (e) => {
    if (['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock'].includes(e.key) || e.isComposing) return;
    if (typed.at !== null && e.timeStamp - typed.at >= %(pause)d) {
      typed.pauses.push([typed.n, Math.round(e.timeStamp - typed.at)]);
    }
    typed.at = e.timeStamp;
    typed.n++;
  }, true);
  while (!window.__shell || !window.__termHandles) await new Promise((r) => setTimeout(r, 50));
  // keys that went down where no question held them back (a lone modifier is no key here)
  let keys = 0;
  window.addEventListener('keydown', (e) => { if (!['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) keys++; }, true);
  let last = '';
  setInterval(() => {
    const s = window.__shell.getState();
    const tabs = s.tabs.map((t) => {
      const term = window.__termHandles.get(t.id)?.term;
      const rows = [];
      if (term) {
        const b = term.buffer.active;
        for (let y = 0; y < b.length; y++) { const l = b.getLine(y).translateToString(true); if (l) rows.push(l); }
      }
      return {status: t.status, error: t.error || '', active: t.id === s.activeId,
              focused: !!term && document.hasFocus() && document.activeElement === term.textarea, rows: rows.slice(-8)};
    });
    const ask = [...document.querySelectorAll('.modal.is-ask')].find((m) => m.offsetParent !== null);
    const on = document.activeElement;
    const state = {
      tabs,
      keys,
      marks,
      typed: typed.n,
      pauses: typed.pauses,
      ask: ask ? {title: ask.querySelector('.modal-title').textContent,
                  focus: on && ask.contains(on) ? (on.tagName === 'BUTTON' ? on.textContent
                                                   : on.tagName === 'INPUT' ? on.type : on.tagName.toLowerCase()) : null}
               : null,
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; say('tabs', state); }
  }, 100);
})();
""" % {"pause": TYPING_PAUSE_MS}

def tabs_state(w, pred, what):
    return wait_probe(w.app, "tabs", pred, what)


def deliberately(w):
    """Waits until the page has had every key sent so far, then pauses as a person does before
    a key meant for what is open now (a busy machine only makes the pause longer)."""
    w.caught_up()
    time.sleep(PAUSE)


def tab_round(w, steps, what):
    """Presses each key of `steps` (Tab, shift+Tab) on the question open, each once the page
    has had the one before, and checks that the keyboard went to the control named with it."""
    for key, to in steps:
        w.t.key(key)
        s = tabs_caught_up(w)
        check(s["ask"] is not None and s["ask"]["focus"] == to,
              "%s: %s took the keyboard to %r, not to %s (question %r)"
              % (what, key, (s["ask"] or {}).get("focus"), to, s["ask"]))


def tabs_caught_up(w):
    """The tabs' report once the page has had every key sent so far."""
    w.caught_up()
    return tabs_state(w, lambda s: s["marks"] >= w.marks, "the tabs' report has had the keys sent")


def typed_count(w):
    """How many keys that type the page has had so far, held ones included."""
    return tabs_caught_up(w)["typed"]


def unbroken_since(w, base):
    """Waits until the page has had every key sent so far, and raises MachinePaused if the keys
    after the first `base` had a pause in them as the page timed them: then the run was no run
    of typing, and the page rightly took the key after the pause as meant. Returns the page's
    state."""
    s = tabs_caught_up(w)
    paused = [(n - base, ms) for n, ms in s["pauses"] if n > base]
    if paused:
        raise MachinePaused("the machine paused the run of typing: %s" % ", ".join(
            "%d ms before its key %d" % (ms, n + 1) for n, ms in paused))
    return s


def press_run(w, keys, delay=30):
    """Presses `keys` (xdotool key names) in one run, `delay` ms apart, as a person typing on;
    a run the machine paused raises MachinePaused."""
    base = typed_count(w)
    r = w.env.x("xdotool", "key", "--delay", str(delay), *keys)
    check(r.returncode == 0, "xdotool did not press %r: %s" % (keys, r.stderr))
    return unbroken_since(w, base)


def type_across(w, first, keys, opened, started=lambda: None, more=1.5):
    """Types on across the opening of a question in one run of keys from one process: `first`,
    then `keys` over and over, 50 ms apart, calling `started` once the page has had the first
    of them, until `opened` has held for the page's state (the question is open, or already
    answered) and `more` seconds of typing have followed; then the run stops. However late the
    question opens, the typing goes on into it without a pause."""
    delay = 50
    typed = typed_count(w)
    base = wait_probe(w.app, "tabs", lambda s: True, "the page reports")["keys"]
    run = subprocess.Popen(["xdotool", "key", "--delay", str(delay)] + first
                           + keys * (3 * TIMEOUT * 1000 // delay // len(keys)),
                           env=w.env.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_probe(w.app, "tabs", lambda s: s["keys"] > base, "the page has the first keys typed")
        started()
        deadline = time.time() + TIMEOUT
        while not opened(latest(w.app, "ui")):
            check(run.poll() is None and time.time() < deadline,
                  "the question never opened while typing (page: %r)" % latest(w.app, "ui"))
            time.sleep(0.1)
        time.sleep(more)
        check(run.poll() is None, "the typing ran out before the question had %s s of it" % more)
    finally:
        run.kill()
        run.wait()
        # a key the run had down as it stopped goes up
        w.env.x("xdotool", "keyup", *sorted(set(first + keys)))
    return unbroken_since(w, typed)


def raw_reader(t, prefix):
    """The first tab's shell hands every byte that reaches its server, as it comes, to a file
    (the terminal in raw mode, without echo); returns the folder (for the caller to remove)
    and the file."""
    folder = tempfile.mkdtemp(prefix=prefix)
    os.chmod(folder, 0o777)
    out = os.path.join(folder, "read")
    t.type_line("stty raw -echo; echo reader-$((6*7)); cat > %s" % out)
    t.state(lambda s: "reader-42" in s["rows"], "the reader runs")
    return folder, out


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def reads(path, want):
    """Waits until the reader's file holds as many bytes as `want`; returns what it holds."""
    deadline, got = time.time() + TIMEOUT, b""
    while time.time() < deadline:
        got = read_bytes(path)
        if len(got) >= len(want):
            break
        time.sleep(0.2)
    return got


def connected_tab(w, index, what):
    """Waits until tab `index` is connected, in view, with the keyboard and a prompt."""
    return tabs_state(w, lambda s: len(s["tabs"]) > index and s["tabs"][index]["active"] and
                      s["tabs"][index]["status"] == "connected" and s["tabs"][index]["focused"] and
                      s["tabs"][index]["rows"] and PROMPT.search(s["tabs"][index]["rows"][-1]), what)


def case_ctrl_w_typed_on(env):
    """At a bash prompt `echo one two`, Ctrl+W (readline's delete-word, pressed by habit) and ` three`
    in one run: the space does not press 关闭 on the question Ctrl+W opened, no session closes,
    nothing reaches the other tab's server, and the line stays as it was. Answered after a pause,
    the question works: Esc keeps the session, a space on 关闭 closes it, and the keys typed
    after the switch reach the next tab."""
    server_dir = saved_key_login(env, passphrase=False)
    try:
        w = Window(env, probe=TABS_STATE)
        t = w.t
        folder, out = raw_reader(t, "pelko-other-tab-")
        try:
            w.press("the saved key login", "sess")
            connected_tab(w, 1, "the saved login opens a second tab, to another server, with the keyboard")
            s = press_run(w, env.keys_of("echo one two") + ["ctrl+w"] + env.keys_of(" three"))
            check(len(s["tabs"]) == 2 and s["tabs"][1]["status"] == "connected",
                  "a session closed under the typing: %r" % s["tabs"])
            check(s["ask"] is not None and s["ask"]["title"] == "关闭会话", "Ctrl+W's question is open: %r" % s["ask"])
            got = read_bytes(out)
            check(got == b"", "keys typed in the closing tab reached the other tab's server: %r" % got)

            deliberately(w)
            t.key("Escape")
            tabs_state(w, lambda s: s["ask"] is None and s["tabs"][1]["focused"], "Esc keeps the session, with the keyboard")
            t.key("Return")
            s = tabs_state(w, lambda s: any("$ echo one" in r for r in s["tabs"][1]["rows"][:-2]) and
                           PROMPT.search(s["tabs"][1]["rows"][-1]), "the shell runs its line")
            rows = s["tabs"][1]["rows"]
            check(rows[-3].endswith("$ echo one two") and rows[-2] == "one two",
                  "the shell's line was not left as typed before Ctrl+W: %r" % rows[-3:])

            t.key("ctrl+w")
            tabs_state(w, lambda s: s["ask"] is not None and s["ask"]["title"] == "关闭会话", "Ctrl+W asks again")
            deliberately(w)
            t.key("space")
            s = tabs_state(w, lambda s: len(s["tabs"]) == 1 and s["tabs"][0]["active"] and s["tabs"][0]["focused"],
                           "a space on 关闭 closes the tab; the keyboard is in the next tab's terminal")
            check(s["ask"] is None, "the question went with the tab: %r" % s["ask"])
            # typed once the user has seen the next tab (a run going on from the space would
            # have been meant for the closed one)
            deliberately(w)
            t.env.type_text("after-switch", delay=30)
            got = reads(out, b"after-switch")
            check(got == b"after-switch", "the other tab's server read %r, typed 'after-switch' after the switch" % got)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    finally:
        shutil.rmtree(server_dir, ignore_errors=True)


class CountingDoor(HeldDoor):
    """A held door that counts the connections made through it."""

    def __init__(self, port):
        self.connections = 0
        super().__init__(port)

    def _relay(self, conn):
        self.connections += 1
        super()._relay(conn)


def case_typing_into_new_key_tab(env):
    """A click on a saved key login whose passphrase is not stored, and `echo typed-into-new-tab`
    + Enter typed on at once: the passphrase question that opens as the login fails takes none
    of it (its field stays empty, nothing is submitted, no second login), and nothing reaches
    the other tab's server. Typed after a pause, the passphrase logs in."""
    server_dir = tempfile.mkdtemp(prefix="pelko-window-sshd-")
    door = None
    try:
        # the login waits at the door until the typing has begun: the question opens in its
        # midst however fast or slow the machine
        door = CountingDoor(start_sshd(env, server_dir))
        seed_key_profile(env, door.port, "saved", passphrase_key())
        w = Window(env, probe=TABS_STATE)
        t = w.t
        folder, out = raw_reader(t, "pelko-other-tab-")
        try:
            w.press("the saved key login", "sess")
            tabs_state(w, lambda s: len(s["tabs"]) == 2 and s["tabs"][1]["active"] and s["tabs"][1]["focused"],
                       "the saved login's tab opens with the keyboard")
            type_across(w, [], env.keys_of("echo typed-into-new-tab\n"),
                        lambda s: (s["secret"] is not None and s["secret"]["shown"]) or door.connections > 1,
                        started=door.open)
            s = w.caught_up()
            check(s["secret"] is not None and door.connections == 1,
                  "the typing was submitted as the passphrase: %d logins, the question %s"
                  % (door.connections, "open" if s["secret"] else "gone"))
            check(s["secret"]["title"] == "输入私钥口令" and s["secret"]["shown"], "the passphrase question: %r" % s["secret"])
            check(s["secret"]["typed"] == 0, "the typing went into the passphrase field: %d characters" % s["secret"]["typed"])
            tab = latest(w.app, "tabs")["tabs"][1]
            check(tab["status"] == "error" and "私钥需要口令但未提供" in tab["error"], "the login's tab: %r" % tab)
            got = read_bytes(out)
            check(got == b"", "the typing reached the other tab's server: %r" % got)

            deliberately(w)
            t.type_line(PASSPHRASE)
            connected_tab(w, 1, "the passphrase typed after a pause logs in")
            t.type_line("echo key-$((3*5))")
            tabs_state(w, lambda s: "key-15" in s["tabs"][1]["rows"], "the key login's shell runs what is typed")
            check(door.connections == 2, "one login with the passphrase: %d in all" % door.connections)
            got = read_bytes(out)
            check(got == b"", "keys reached the other tab's server: %r" % got)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    finally:
        if door:
            door.close()
        shutil.rmtree(server_dir, ignore_errors=True)


def case_typing_on_after_form_enter(env):
    """The form filled for an address already saved, Enter, and typing on with spaces: the
    question about the repeated address opens and its first choice 仍然新建 is not pressed;
    nothing is saved and no session opens. Enter after a pause answers it."""
    w = Window(env, probe=TABS_STATE)
    t = w.t
    kept = saved_through_form(w)
    w.ui(lambda s: len(s["tabs"]) == 2, "the saved connection opens its tab")
    fill_form(w, kept[3], "reflex")
    asked = lambda s: s["ask"] is not None and s["ask"]["title"] == "这个地址已经有会话了"  # noqa: E731
    # Enter, then typing on until the question is seen, or is gone with the form (answered)
    type_across(w, ["Return"], env.keys_of(" typed on"), lambda s: asked(s) or s["form"] is None)
    s = w.caught_up()
    check(asked(s) and s["form"] is not None, "the typing answered the question: question %r, form open %s"
          % (s["ask"], s["form"] is not None))
    check(s["profiles"] == [kept] and len(s["tabs"]) == 2, "the typing saved or opened something: profiles %r, tabs %r"
          % (s["profiles"], s["tabs"]))

    deliberately(w)
    t.key("Return")
    s = w.ui(lambda s: s["ask"] is None and s["form"] is None, "Enter after a pause answers the question")
    s = w.ui(lambda s: len(s["profiles"]) == 2 or kept not in s["profiles"], "the answer is saved")
    check(kept in s["profiles"], "the saved connection stays as it was: %r" % s["profiles"])
    w.ui(lambda s: len(s["tabs"]) == 3 and all(st == "connected" for _, st in s["tabs"]), "the new connection opens")


def case_tab_in_close_question(env):
    """Ctrl+W on a connected tab asks 关闭会话 with 关闭 focused. Tab goes to 取消 and Enter keeps
    the session: the question goes, the shell runs the next line typed. Asked again, Tab goes
    to 取消 and on round to 关闭, Shift+Tab back to 取消 and round to 关闭, and Enter closes the tab."""
    w = Window(env, probe=TABS_STATE)
    t = w.t
    asked = lambda s: s["ask"] is not None and s["ask"]["title"] == "关闭会话"  # noqa: E731
    t.key("ctrl+w")
    tabs_state(w, lambda s: asked(s) and s["ask"]["focus"] == "关闭", "Ctrl+W asks, 关闭 focused")
    deliberately(w)
    tab_round(w, [("Tab", "取消")], "关闭会话")
    t.key("Return")
    s = tabs_state(w, lambda s: s["ask"] is None or len(s["tabs"]) != 1, "Enter on 取消 answers")
    check(len(s["tabs"]) == 1 and s["tabs"][0]["status"] == "connected", "Enter on 取消 closed the tab: %r" % s["tabs"])
    tabs_state(w, lambda s: s["tabs"][0]["focused"], "the terminal has the keyboard again")
    t.type_line("echo kept-$((2*3))")
    tabs_state(w, lambda s: "kept-6" in s["tabs"][0]["rows"], "the kept session's shell runs the next line")

    t.key("ctrl+w")
    tabs_state(w, lambda s: asked(s) and s["ask"]["focus"] == "关闭", "Ctrl+W asks again, 关闭 focused")
    deliberately(w)
    tab_round(w, [("Tab", "取消"), ("Tab", "关闭"), ("shift+Tab", "取消"), ("shift+Tab", "关闭")], "关闭会话")
    t.key("Return")
    tabs_state(w, lambda s: s["tabs"] == [] and s["ask"] is None, "Enter on 关闭 closes the tab")
    check(w.app.p.poll() is None, "program still runs")


def case_tab_in_quit_question(env):
    """The system's close with a session connected asks 退出程序 with 退出 focused. Tab goes to 取消
    and Enter keeps the program and its session; asked again, Tab to 取消 and Shift+Tab back to
    退出, and Enter ends the program."""
    w = Window(env, probe=TABS_STATE)
    t = w.t
    asked = lambda s: s["ask"] is not None and s["ask"]["title"] == "退出程序"  # noqa: E731

    def close():
        check(env.x(env.args.xhelper, "close", str(t.wid)).returncode == 0, "close sent")
        tabs_state(w, lambda s: asked(s) and s["ask"]["focus"] == "退出", "the system's close asks, 退出 focused")
        deliberately(w)  # no click opened it: an answer typed on at once is held back

    close()
    tab_round(w, [("Tab", "取消")], "退出程序")
    t.key("Return")
    s = tabs_state(w, lambda s: s["ask"] is None or w.app.p.poll() is not None, "Enter on 取消 answers")
    check(w.app.p.poll() is None, "Enter on 取消 ended the program")
    tabs_state(w, lambda s: s["tabs"][0]["focused"], "the terminal has the keyboard again")
    t.type_line("echo kept-$((3*3))")
    tabs_state(w, lambda s: "kept-9" in s["tabs"][0]["rows"], "the session goes on")

    close()
    tab_round(w, [("Tab", "取消"), ("shift+Tab", "退出")], "退出程序")
    t.key("Return")
    check(w.app.wait_exit() == 0, "Enter on 退出 ends the program with 0")


def case_tab_in_passphrase_question(env):
    """A saved key login asks its passphrase, the field focused. With the passphrase typed, Tab
    goes to the check box, 取消 and 连接 and round to the field; Shift+Tab back to 连接, and a
    space on it logs in."""
    server_dir = saved_key_login(env)
    try:
        w = Window(env, probe=TABS_STATE)
        t = w.t
        w.press("the saved key login", "sess")
        tabs_state(w, lambda s: s["ask"] is not None and s["ask"]["title"] == "输入私钥口令" and s["ask"]["focus"] == "password",
                   "the key login asks for its passphrase, the field focused")
        deliberately(w)  # a key typed at once would be held back by the question that came up
        t.env.type_text(PASSPHRASE, delay=30)
        w.ui(lambda s: s["secret"] is not None and s["secret"]["typed"] == len(PASSPHRASE), "the passphrase is typed")
        tab_round(w, [("Tab", "checkbox"), ("Tab", "取消"), ("Tab", "连接"), ("Tab", "password"), ("shift+Tab", "连接")],
                  "输入私钥口令")
        t.key("space")
        connected_tab(w, 1, "a space on 连接 logs in with the passphrase")
        t.type_line("echo key-$((3*5))")
        tabs_state(w, lambda s: "key-15" in s["tabs"][1]["rows"], "the key login's shell runs what is typed")
    finally:
        shutil.rmtree(server_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
