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
from window_test import Failure, cases_of, run_cases, PAUSE, TIMEOUT, check, latest, wait_probe, wait_titled  # noqa: E402
from window_clipboard_test import PROMPT, Terminal, start_wm  # noqa: E402


def cat_to_file(t, prefix):
    """Starts `cat > FILE` on the server in a fresh folder the server's user may write;
    returns the folder (for the caller to remove) and the file."""
    folder = tempfile.mkdtemp(prefix=prefix)
    os.chmod(folder, 0o777)
    out = os.path.join(folder, "typed")
    t.type_line("cat > %s" % out)
    t.state(lambda s: any(r.endswith("$ cat > %s" % out) for r in s["rows"]), "cat runs")
    return folder, out


def received(t, lines):
    """Types `lines` into a `cat` on the server and returns the bytes it wrote, once they
    stop growing (or the expected count has come in)."""
    folder, out = cat_to_file(t, "pelko-typed-")
    try:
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
  // releases of the right Shift, counted from the document's start: Window.caught_up() presses
  // it after other keys, and nothing else does, so the n-th tells that the page has had every
  // key sent before it (Shift alone does nothing anywhere)
  let marks = 0;
  window.addEventListener('keyup', (e) => { if (e.code === 'ShiftRight') marks++; }, true);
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
    const secretAsk = [...document.querySelectorAll('.modal.is-ask')].find((m) => m.querySelector('input[type=password]'));
    const remote = document.querySelector('.fx-pane.is-remote');
    const inRemote = (sel) => remote && remote.querySelector(sel);
    const firstTab = window.__shell.getState().tabs[0];
    const listing = firstTab && window.__files && window.__files.getState().remote[firstTab.id];
    const menu = document.querySelector('.ctx-menu');
    const items = {};
    if (menu) for (const b of menu.querySelectorAll('.ctx-item')) items[b.querySelector('.ctx-label').textContent] = centre(b);
    const row = [...document.querySelectorAll('.fx-pane.is-remote .fx-row')]
        .find((r) => r.querySelector('.fx-name-text').textContent === 'victim.txt');
    const field = (id) => { const el = document.getElementById(id); return el ? {at: centre(el), value: el.value} : null; };
    const form = document.querySelector('.cd-modal');
    const shell = window.__shell.getState();
    const state = {
      focus: named(document.activeElement),
      terminal: !!document.activeElement && !!document.activeElement.closest('.xterm'),
      upload: centre(document.querySelector('.fx-pane.is-remote button[title="上传文件到当前目录"]')),
      font: window.__ui.getState().fontSize,
      plus: centre(document.querySelector('.settings-panel button[aria-label="增大字号"]')),
      newConn: centre(document.querySelector('.side-new')),
      form: form ? {cancel: centre([...form.querySelectorAll('.modal-foot button')].find((b) => b.textContent === '取消')),
                    host: field('f-host'), port: field('f-port'), user: field('f-user'), pass: field('f-pass'),
                    name: field('f-name')} : null,
      tabs: shell.tabs.map((t) => [t.port, t.status]),
      profiles: shell.profiles.map((p) => [p.id, p.name, p.host, p.port, p.user]),
      termMenu: !!document.querySelector('.term-menu'),
      checkUpdate: centre([...document.querySelectorAll('.settings-panel button')].find((b) => b.textContent === '检查更新')),
      update: window.__update.getState().open ? window.__update.getState().phase : null,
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
      marks,
      active: shell.tabs.findIndex((t) => t.id === shell.activeId),
      sess: centre(document.querySelector('.sess')),
      secret: secretAsk ? {title: secretAsk.querySelector('.modal-title').textContent,
                           typed: secretAsk.querySelector('input[type=password]').value.length,
                           shown: (() => { const at = centre(secretAsk.querySelector('.modal-title'));
                                                   const el = at && document.elementFromPoint(at[0], at[1]);
                                                   return !!el && secretAsk.contains(el); })()} : null,
      files: remote ? {path: listing ? listing.path : null, loading: !!(listing && listing.loading),
                       editing: inRemote('.fx-path-input') ? inRemote('.fx-path-input').value : null} : null,
      fxPath: centre(inRemote('.fx-path')),
      fxUp: centre(inRemote('button[title="上一级"]')),
      fxRefresh: centre(inRemote('button[title="刷新"]')),
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; say('ui', state); }
  }, 100);
})();
"""


class Window:
    """A window with one connected terminal and the page's parts to press."""

    def __init__(self, env, folder=None, probe=""):
        """`folder`: a remote folder the file pane shows; `probe`: a page script run beside."""
        self.t = Terminal(env, probe=UI_STATE % {"folder": json.dumps(folder)} + probe)
        self.env, self.app, self.folder = env, self.t.app, folder
        self.pointer = None  # where press() left the pointer
        self.marks = 0  # right Shifts pressed by caught_up()

    def ui(self, pred, what):
        return wait_probe(self.app, "ui", pred, what)

    def settled_menu(self):
        """The file menu's items once it is open and has stopped moving: a busy page places it
        again a few pixels off after its first frame, and a click sent meanwhile can miss."""
        menu = self.ui(lambda s: s["menu"] is not None, "the file menu opens")["menu"]
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            time.sleep(0.3)
            now = self.ui(lambda s: s["menu"] is not None, "the file menu stays open")["menu"]
            if now == menu:
                return menu
            menu = now
        raise Failure("the file menu kept moving: %r" % menu)

    def caught_up(self):
        """Waits until the page has had every key sent so far: the right Shift pressed after
        them is seen released as the page's count of them reaches the number pressed (a count
        seen before would not do: a Shift typed earlier may still be on its way). Returns the
        page's report then."""
        self.marks += 1
        self.t.key("Shift_R")
        return self.ui(lambda s: s["marks"] >= self.marks, "the page has had the keys sent")

    def press(self, what, key):
        """Clicks the part that the probe reports under `key`, once it is there."""
        at = tuple(self.ui(lambda s: s[key] is not None, what)[key])
        if at == self.pointer:
            # a move with --sync to where the pointer is waits long for a motion that never comes
            self.env.x("xdotool", "click", "1")
        else:
            self.t.click(*at)
        self.pointer = at

    def click(self, at):
        self.t.click(*at)
        self.pointer = tuple(at)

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
        menu = w.settled_menu()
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


def wait_gone(env, title):
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        if not env.x("xdotool", "search", "--onlyvisible", "--name", "^" + title + "$").stdout.split():
            return
        time.sleep(0.2)
    check(False, "the window %s went away" % title)


def road_upload_cancel(w):
    before = sorted(os.listdir(w.folder))
    for how in ("Escape", "close"):
        w.press("the upload button", "upload")
        chooser = wait_titled(w.env, "选择要上传的文件")
        if how == "Escape":
            w.env.x("xdotool", "windowfocus", "--sync", str(chooser))
            w.env.x("xdotool", "key", "Escape")
        else:
            w.env.x(w.env.args.xhelper, "close", str(chooser))
        wait_gone(w.env, "选择要上传的文件")
        w.t.focus()  # a window manager gives the window the keyboard again as the chooser goes
        w.types_into_terminal("upload chooser " + how)
    check(sorted(os.listdir(w.folder)) == before, "nothing was uploaded: %r" % sorted(os.listdir(w.folder)))


def road_settings_plus(w):
    # the panel leaves the keyboard, Esc included, to the terminal: a click outside closes it
    w.press("the settings button", "settings")
    size = w.ui(lambda s: s["plus"] is not None, "the settings panel opens")["font"]
    w.press("the font size's +", "plus")
    w.ui(lambda s: s["font"] == size + 1, "+ makes the terminal's font larger")
    w.types_into_terminal("settings plus")
    w.click(w.t.cell(40, 1))
    w.ui(lambda s: not s["panel"], "a click on the terminal closes the settings panel")
    w.types_into_terminal("settings closed")
    font = latest(w.app, "ui")["font"]
    check(font == size + 1, "the font size stayed at %d after typing: %d" % (size + 1, font))


def road_new_connection(w):
    w.t.key("ctrl+t")
    w.ui(lambda s: s["form"] is not None and s["focus"] == "input", "Ctrl+T opens the form")
    w.t.key("Escape")
    w.ui(lambda s: s["form"] is None, "Esc closes the form")
    w.types_into_terminal("form Esc")
    w.press("the sidebar's 新建连接", "newConn")
    form = w.ui(lambda s: s["form"] is not None and s["focus"] == "input", "the sidebar opens the form")["form"]
    w.click(form["cancel"])
    w.ui(lambda s: s["form"] is None, "取消 closes the form")
    w.types_into_terminal("form cancel")


def road_question_over_io(w):
    w.press("the import and export button", "io")
    w.ui(lambda s: s["ioClose"] is not None, "the import and export dialog opens")
    w.t.key("ctrl+w")
    w.ui(lambda s: s["ask"] is not None and s["ask"]["title"] == "关闭会话", "Ctrl+W asks over the dialog")
    time.sleep(PAUSE)  # an answer typed on at once is held back
    w.t.key("Escape")
    s = w.ui(lambda s: s["ask"] is None or s["ioClose"] is None, "Esc answers")
    check(s["ask"] is None and s["ioClose"] is not None and s["tabs"][0][1] == "connected",
          "Esc closed only the question: question %r, import/export dialog %s, tab %s"
          % (s["ask"], s["ioClose"] is not None, s["tabs"][0][1]))
    w.t.key("Escape")
    w.ui(lambda s: s["ioClose"] is None, "the next Esc closes the import and export dialog")
    w.types_into_terminal("question over import-export")


ROADS = {"maximise": road_maximise, "import_export": road_import_export,
         "search": road_search, "delete_dialog": road_delete_dialog, "settings": road_settings,
         "upload_cancel": road_upload_cancel, "settings_plus": road_settings_plus,
         "new_connection": road_new_connection, "question_over_io": road_question_over_io}


def server_folder(prefix, files={}, dirs=()):
    """A fresh folder in the server user's home holding `files` (name: text) and the folders
    `dirs` (relative paths), all the server user's; returns its path, for the caller to remove."""
    user = pwd.getpwnam("pelko-pw")
    folder = os.path.join(user.pw_dir, "%s-%d-%d" % (prefix, os.getpid(), int(time.time() * 1000)))
    made = [folder] + [os.path.join(folder, d) for d in dirs]
    for path in made:
        os.makedirs(path)
    for name, text in files.items():
        made.append(os.path.join(folder, name))
        with open(made[-1], "w") as f:
            f.write(text)
    for path in made:
        os.chown(path, user.pw_uid, user.pw_gid)
    return folder


def focus_case(name):
    road = ROADS[name]

    def case(env):
        folder = None
        if name == "maximise":
            start_wm(env)
        if name in ("delete_dialog", "upload_cancel"):
            folder = server_folder("focus-window", files={"victim.txt": "stays\n"})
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


def case_esc_sends_nothing(env):
    """An Esc that closes a dialog, a question or a menu sends nothing to the server, and the
    line typed right after it arrives whole."""
    w = Window(env)
    t = w.t

    def question():
        t.key("ctrl+w")
        w.ui(lambda s: s["ask"] is not None, "Ctrl+W asks")
        time.sleep(PAUSE)  # an answer typed on at once is held back

    def form():
        t.key("ctrl+t")
        w.ui(lambda s: s["form"] is not None, "Ctrl+T opens the form")

    def menu():
        at = t.cell(3, 1)
        t.click(*at, button=3)
        w.pointer = at
        w.ui(lambda s: s["termMenu"], "the terminal's menu opens")

    def update():
        w.press("the settings button", "settings")
        w.press("检查更新 in the settings panel", "checkUpdate")
        # the update source of the tests refuses at once: the check ends in its failure
        w.ui(lambda s: s["update"] == "error", "the update dialog shows the failed check")

    def import_export():
        w.press("the import and export button", "io")
        w.ui(lambda s: s["ioClose"] is not None, "the import and export dialog opens")

    def closed(s):
        return (s["ask"] is None and s["form"] is None and not s["panel"] and not s["termMenu"] and s["ioClose"] is None
                and s["update"] is None)

    roads = [("update dialog", update), ("close question", question), ("terminal menu", menu),
             ("import/export", import_export), ("form", form)]
    folder, out = cat_to_file(t, "pelko-esc-")
    try:
        lines = []
        for i, (what, road_open) in enumerate(roads):
            road_open()
            t.key("Escape")
            w.ui(closed, "Esc closes the %s" % what)
            lines.append("line%d" % i)
            t.env.type_text(lines[-1], delay=40)
            t.key("Return")
            s = t.state(lambda s: any(r.endswith(lines[-1]) for r in s["rows"]),
                        "the line typed after the %s reached cat (keyboard on %s)" % (what, latest(w.app, "ui")["focus"]))
            # the terminal echoes what the server received: an ESC shows as ^[
            check(lines[-1] in s["rows"], "only the line typed reached the server after the %s: %r"
                  % (what, [r for r in s["rows"] if r.endswith(lines[-1])]))
        t.key("ctrl+d")
        t.prompt()
        with open(out, "rb") as f:
            got = f.read()
        want = ("\n".join(lines) + "\n").encode()
        sent = got.split(b"\n")
        faulty = [roads[i][0] for i, line in enumerate(sent[:len(roads)]) if line != lines[i].encode()]
        check(got == want, "the server received %r, typed %r: after %s" % (got, want, ", ".join(faulty)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def fill_form(w, port, name):
    """Opens the new-connection form with Ctrl+T and fills it, field by field, for the fixture's
    password login on 127.0.0.1:`port`, named `name` (saving is on, as the form opens)."""
    t = w.t
    password = os.environ.get("PELKO_FIXTURE_PASSWORD", "pelko-test-password")
    t.key("ctrl+t")
    w.ui(lambda s: s["form"] is not None and s["focus"] == "input", "Ctrl+T opens the form")
    for key, text in (("host", "127.0.0.1"), ("port", str(port)), ("user", "pelko-pw"), ("pass", password),
                      ("name", name)):
        w.click(latest(w.app, "ui")["form"][key]["at"])
        t.key("ctrl+a")
        t.env.type_text(text, delay=30)
        w.ui(lambda s: s["form"] and s["form"][key]["value"] == text, "the form's %s reads %r" % (key, text))


def saved_through_form(w):
    """Saves the first tab's address as the connection "kept" through the form; returns the
    saved connection as the probe lists it."""
    port = w.ui(lambda s: s["tabs"], "the tab is listed")["tabs"][0][0]
    fill_form(w, port, "kept")
    w.t.key("Return")
    s = w.ui(lambda s: s["form"] is None and len(s["profiles"]) == 1, "the connection is saved")
    [kept] = s["profiles"]
    check(kept[1:] == ["kept", "127.0.0.1", port, "pelko-pw"], "the saved connection: %r" % kept)
    return kept


def case_repeated_address_enter(env):
    """Enter on the question about a repeated address keeps the saved connection as it was."""
    w = Window(env)
    t = w.t
    kept = saved_through_form(w)
    fill_form(w, kept[3], "reflex")
    t.key("Return")
    w.ui(lambda s: s["ask"] is not None and s["ask"]["title"] == "这个地址已经有会话了", "the form asks about the address")
    time.sleep(PAUSE)  # an answer typed on at once is held back
    t.key("Return")
    s = w.ui(lambda s: s["ask"] is None and s["form"] is None, "Enter answers the question")
    s = w.ui(lambda s: len(s["profiles"]) == 2 or kept not in s["profiles"], "the answer is saved")
    check(kept in s["profiles"], "the saved connection stays as it was: %r" % s["profiles"])
    w.ui(lambda s: len(s["tabs"]) == 3 and all(st == "connected" for _, st in s["tabs"]), "the new connection opens")


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
