#!/usr/bin/python3
"""Who holds the keyboard in the real window, under a private Xvfb: a dialog that opens takes
the typing, a background tab's question never takes a key, and with nothing open over it
the terminal gets every key, Esc included.

    window_keyboard_test.py CASE --pelko PATH --xhelper PATH

Keys and clicks are real X input (xdotool); what counts is what reached the server: the
line the shell ran, the file vim wrote there (the shell runs as the fixture user pelko-pw).
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import (cases_of, run_cases, TIMEOUT, check, fixture_key, latest,  # noqa: E402
                         seed_key_profile, start_sshd)
from window_input_test import Window, server_folder  # noqa: E402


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


def saved_key_login(env):
    """A saved key login whose key needs a passphrase that is not stored, to an sshd of its own
    (its folder outside the case's: sshd reads it as the key user); returns the sshd's folder."""
    server_dir = tempfile.mkdtemp(prefix="pelko-window-sshd-")
    key = os.path.join(os.path.dirname(fixture_key()), "id_ed25519_pass")
    seed_key_profile(env, start_sshd(env, server_dir), "saved", key)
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


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
