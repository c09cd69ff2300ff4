#!/usr/bin/python3
"""Typing into the window: where the keyboard is after a dialog, a menu, the search or a
window button, and what typed text reaches the server, under a private Xvfb.

    window_input_test.py CASE --pelko PATH --xhelper PATH

Keys, text and clicks are real X input (xdotool); what reaches the server is what the
remote shell writes to a file (the shell runs as the fixture user pelko-pw).
"""
import json
import os
import pwd
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import cases_of, run_cases, TIMEOUT, check, latest, wait_probe  # noqa: E402
from window_clipboard_test import PROMPT, Terminal, start_wm  # noqa: E402


def received(t, lines):
    """Types `lines` into a `cat` on the server and returns the bytes it wrote, once they
    stop growing (or the expected count has come in)."""
    folder = tempfile.mkdtemp(prefix="pelko-typed-")
    os.chmod(folder, 0o777)
    try:
        out = os.path.join(folder, "typed")
        t.type_line("cat > %s" % out)
        t.state(lambda s: any(r.endswith("$ cat > %s" % out) for r in s["rows"]), "cat runs")
        for line in lines:
            t.env.type_text(line, delay=40)
            t.key("Return")
        t.key("ctrl+d")
        t.prompt()
        want = len("\n".join(lines).encode()) + 1
        deadline, got = time.time() + TIMEOUT, b""
        while time.time() < deadline:
            with open(out, "rb") as f:
                got = f.read()
            if len(got) >= want:
                break
            time.sleep(0.2)
        return got
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def case_typed_text_once(env):
    """Text typed with keysyms of its own (CJK, an emoji: a surrogate pair in the page) goes
    through GTK's input method and reaches the server exactly once, byte for byte."""
    t = Terminal(env, GTK_IM_MODULE="gtk-im-context-simple")
    lines = [
        "宽字|中文|ab|x",                    # CJK between plain keys
        "😀|x|😀😀|",                        # emoji alone and twice in a row
        'echo "宽字|中文|ab|😀|x|😀😀中|"',  # both on one line
    ]
    want = ("\n".join(lines) + "\n").encode()
    got = received(t, lines)
    check(got == want, "the server received %r, typed %r" % (got.decode(errors="replace"), want.decode()))


# Where the keyboard is, and where the parts to press lie (window coordinates).
UI_STATE = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  const until = async (f) => { for (;;) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 100)); } };
  const centre = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };
  const named = (el) => !el ? null : el === document.body ? 'body'
      : el.tagName.toLowerCase() + (typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\s+/).join('.') : '');
  const folder = %(folder)s;
  if (folder) {
    const tab = await until(() => window.__shell && window.__inspect && window.__files &&
                                  window.__shell.getState().tabs.find((t) => t.status === 'connected'));
    window.__inspect.getState().setOpen(true);
    await until(() => document.querySelectorAll('.insp-seg .seg-item').length > 1);
    document.querySelectorAll('.insp-seg .seg-item')[1].click();
    await until(() => window.__files.getState().remote[tab.id]);
    window.__files.getState().navRemote(tab.id, folder);
  }
  let last = '';
  setInterval(() => {
    const ask = document.querySelector('.modal.is-ask');
    const menu = document.querySelector('.ctx-menu');
    const items = {};
    if (menu) for (const b of menu.querySelectorAll('.ctx-item')) items[b.querySelector('.ctx-label').textContent] = centre(b);
    const row = [...document.querySelectorAll('.fx-pane.is-remote .fx-row')]
        .find((r) => r.querySelector('.fx-name-text').textContent === 'victim.txt');
    const state = {
      focus: named(document.activeElement),
      maxTitle: (document.querySelector('.tb-win .winbtn:nth-child(2)') || {}).title,
      max: centre(document.querySelector('.tb-win .winbtn:nth-child(2)')),
      io: centre(document.querySelector('.side-io')),
      settings: centre(document.querySelector('.tb-tools .tb-btn')),
      panel: !!document.querySelector('.settings-panel'),
      ioClose: centre(document.querySelector('.io-modal .modal-close')),
      search: document.activeElement === document.querySelector('.side-search input'),
      ask: ask ? {title: ask.querySelector('.modal-title').textContent,
                  cancel: centre([...ask.querySelectorAll('button')].find((b) => b.textContent === '取消'))} : null,
      row: centre(row),
      menu: menu ? items : null,
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; say('ui', state); }
  }, 100);
})();
"""


class Window:
    """A window with one connected terminal and the page's parts to press."""

    def __init__(self, env, folder=None):
        self.t = Terminal(env, probe=UI_STATE % {"folder": json.dumps(folder)})
        self.env, self.app = env, self.t.app
        self.pointer = None  # where press() left the pointer

    def ui(self, pred, what):
        return wait_probe(self.app, "ui", pred, what)

    def press(self, what, key):
        """Clicks the part that the probe reports under `key`, once it is there."""
        at = tuple(self.ui(lambda s: s[key] is not None, what)[key])
        if at == self.pointer:
            # a move with --sync to where the pointer is waits long for a motion that never comes
            self.env.x("xdotool", "click", "1")
        else:
            self.t.click(*at)
        self.pointer = at

    def types_into_terminal(self, road):
        """After `road`, a word typed at once reaches the shell."""
        word = "back-" + road.replace(" ", "-")
        self.t.type_line("echo " + word)
        rows = self.t.shows(word, "the word typed after %s reached the shell (keyboard on %s)" % (
            road, (latest(self.app, "ui") or {}).get("focus")))["rows"]
        # nothing else reached it: no empty command line (a stray Enter), no stray keys
        used = [r for r in rows if r]
        check(not any(PROMPT.search(r) for r in used[:-1]) and not any("bash:" in r for r in used),
              "only the typed words reached the shell after %s: %r" % (road, used))


def road_maximise(w):
    w.press("the maximise button", "max")
    w.ui(lambda s: s["maxTitle"] == "还原", "the window is maximised")
    w.types_into_terminal("maximise")
    w.press("the restore button", "max")
    w.ui(lambda s: s["maxTitle"] == "最大化", "the window is restored")
    w.types_into_terminal("restore")


def road_import_export(w):
    w.press("the import and export button", "io")
    w.press("the import and export dialog's close button", "ioClose")
    w.ui(lambda s: s["ioClose"] is None, "the close button closes the dialog")
    w.types_into_terminal("import-export close button")
    w.press("the import and export button", "io")
    w.ui(lambda s: s["ioClose"] is not None, "the dialog opens")
    w.t.key("Escape")
    w.ui(lambda s: s["ioClose"] is None, "Esc closes the dialog")
    w.types_into_terminal("import-export Esc")


def road_search(w):
    w.t.key("ctrl+k")
    w.ui(lambda s: s["search"], "Ctrl+K puts the keyboard into the session search")
    w.t.key("Escape")
    w.types_into_terminal("search Esc")


def road_settings(w):
    w.press("the settings button", "settings")
    w.ui(lambda s: s["panel"], "the settings panel opens")
    w.press("the settings button", "settings")
    w.ui(lambda s: not s["panel"], "the settings button closes the panel")
    w.types_into_terminal("settings panel")


def road_delete_dialog(w):
    for how in ("Escape", "Return", "click"):
        w.t.click(*w.ui(lambda s: s["row"] is not None, "the remote file is listed")["row"], button=3)
        menu = w.ui(lambda s: s["menu"] is not None, "the file menu opens")["menu"]
        w.t.click(*menu["删除文件"])
        ask = w.ui(lambda s: s["ask"] is not None, "the delete question opens")["ask"]
        check(ask["title"] == "删除文件", "the delete question: %r" % ask)
        if how == "Escape":
            w.t.key("Escape")
        elif how == "Return":
            w.t.key("Return")  # on 取消, which has the keyboard in a danger question
        else:
            w.t.click(*ask["cancel"])
        w.ui(lambda s: s["ask"] is None, "the delete question closes (%s)" % how)
        w.types_into_terminal("delete question " + how)


ROADS = {"maximise": road_maximise, "import_export": road_import_export,
         "search": road_search, "delete_dialog": road_delete_dialog, "settings": road_settings}


def focus_case(name):
    road = ROADS[name]

    def case(env):
        folder = None
        if name == "maximise":
            start_wm(env)
        if name == "delete_dialog":
            user = pwd.getpwnam("pelko-pw")
            folder = os.path.join(user.pw_dir, "focus-window-%d" % os.getpid())
            os.mkdir(folder)
            with open(os.path.join(folder, "victim.txt"), "w") as f:
                f.write("stays\n")
            for p in (folder, os.path.join(folder, "victim.txt")):
                os.chown(p, user.pw_uid, user.pw_gid)
        try:
            w = Window(env, folder)
            road(w)
            if folder:
                check(os.path.exists(os.path.join(folder, "victim.txt")), "a cancelled delete deletes nothing")
        finally:
            if folder:
                shutil.rmtree(folder, ignore_errors=True)
    case.__doc__ = "After %s the keyboard is back in the terminal: a word typed at once reaches the shell." % name
    return case


for _name in ROADS:
    globals()["case_focus_after_" + _name] = focus_case(_name)


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
