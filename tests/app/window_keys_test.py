#!/usr/bin/python3
"""The window's keys in a terminal tab and over its dialogs, pressed as real X input.

    window_keys_test.py CASE --pelko PATH --xhelper PATH

Ctrl+W, Ctrl+K, Ctrl+T and Ctrl+F keep their window meaning at the shell and go to a
full-screen program; Ctrl+C over a selection copies once and then interrupts; Esc with the
close question over the connection dialog closes only the question; while the paste
confirmation waits no key reaches the shell and Tab goes round its buttons. Keys are xdotool's,
the page reports what it shows through PELKO_TEST_SCRIPT (see window_test.py).
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import cases_of, run_cases, PAUSE, TIMEOUT, check, latest, start_sshd, wait_probe  # noqa: E402
from window_clipboard_test import PROMPT, Terminal, put, read, tab_probe  # noqa: E402

# Reports the page's state whenever it changes: the tab, the visible rows, which screen the
# terminal shows, its selection, the find bar, the connection dialog with its host field,
# the close question with where its parts are, and where the keyboard focus is.
KEYS_STATE = tab_probe(r"""
    const a = document.activeElement;
    const at = !document.hasFocus() || !a ? 'none'
      : a === term.textarea ? 'terminal'
      : a === document.body ? 'body'
      : a.closest('.modal.is-ask') ? 'ask'
      : a.closest('.searchbar') ? 'find'
      : a.closest('.side-search') ? 'search'
      : a.id ? '#' + a.id : a.tagName;
    const screenEl = document.querySelector('.pane.is-active .xterm-screen');
    const sr = screenEl ? screenEl.getBoundingClientRect() : null;
    const ask = document.querySelector('.modal.is-ask');
    const host = document.getElementById('f-host');
    const state = {
      status: tab.status,
      rows,
      focused: at === 'terminal',
      at,
      screen: b.type,
      selection: term.hasSelection(),
      find: !!document.querySelector('.pane.is-active .searchbar'),
      dialog: !!document.querySelector('.cd-modal'),
      host: host ? host.value : null,
      ask: ask ? ask.querySelector('.modal-title').textContent : null,
      askBody: ask ? centre(ask.querySelector('.modal-body')) : null,
      askCancel: ask ? centre(ask.querySelector('.btn-ghost')) : null,
      grid: sr ? {left: sr.left, top: sr.top, w: sr.width / term.cols, h: sr.height / term.rows} : null,
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; say('term', state); }
  }, 100);
})();
""")


class KeysTerminal(Terminal):
    """The clipboard test's terminal with the probe above; key repeat is off, so that a key
    held a moment long on a busy machine is still one press."""

    def __init__(self, env):
        self.env = env
        port = start_sshd(env)
        password = os.environ.get("PELKO_FIXTURE_PASSWORD", "pelko-test-password")
        self.app = env.start(script=KEYS_STATE % {"port": port, "user": "pelko-pw", "password": password})
        [self.wid] = env.wait_window()
        check(env.x(env.args.xhelper, "autorepeat", "off").returncode == 0, "key repeat turned off")
        self.state(lambda s: s["status"] == "connected", "the tab connects")
        self.focus()
        self.state(lambda s: s["focused"], "the terminal has the keyboard focus")
        self.prompt()

    def refocus(self):
        """A click into the terminal gives it the keyboard again (on one of two cells by turns:
        a move to where the pointer already is never reports back)."""
        self.clicks = getattr(self, "clicks", 0) + 1
        self.click(*self.cell(40 + self.clicks % 2, 1))
        self.state(lambda s: s["focused"], "a click gives the terminal the keyboard")

    def quiet(self, s):
        """Nothing of the window's own opened."""
        return not s["find"] and not s["dialog"] and s["ask"] is None


def window_meanings(t, where):
    """Ctrl+F, Ctrl+T, Ctrl+W and Ctrl+K each do the window's thing; Esc (or a click) undoes it."""
    t.key("ctrl+f")
    t.state(lambda s: s["find"] and s["at"] == "find", "%s: Ctrl+F opens the find bar" % where)
    t.key("Escape")
    t.state(lambda s: not s["find"], "Esc closes the find bar")
    t.refocus()
    t.key("ctrl+t")
    t.state(lambda s: s["dialog"] and s["at"] == "#f-host", "%s: Ctrl+T opens the new-connection dialog" % where)
    t.key("Escape")
    t.state(lambda s: not s["dialog"], "Esc closes the dialog")
    t.refocus()
    t.key("ctrl+w")
    t.state(lambda s: s["ask"] == "关闭会话", "%s: Ctrl+W asks before closing the connected tab" % where)
    time.sleep(PAUSE)  # an answer typed on at once is held back
    t.key("Escape")
    t.state(lambda s: s["ask"] is None and s["status"] == "connected", "Esc keeps the tab")
    t.refocus()
    t.key("ctrl+k")
    t.state(lambda s: s["at"] == "search", "%s: Ctrl+K focuses the sidebar search" % where)
    t.refocus()


def case_program_keys(env):
    """The four window keys reach a full-screen program as its own keys and keep their window
    meaning at the shell, before and after it."""
    t = KeysTerminal(env)
    window_meanings(t, "at the shell")

    # a full-screen program that shows every key it reads, as cat -v spells it; the fifth
    # key ends it and the shell's screen comes back
    t.type_line("printf '\\e[?1049h'; stty raw -echo; dd bs=1 count=5 status=none | cat -v; "
                "stty sane; printf '\\e[?1049l'")
    t.state(lambda s: s["screen"] == "alternate", "the program shows the alternate screen")
    shown = ""
    for key, caret in (("ctrl+w", "^W"), ("ctrl+k", "^K"), ("ctrl+t", "^T"), ("ctrl+f", "^F")):
        t.key(key)
        shown += caret
        s = t.state(lambda s: shown in [r.strip() for r in s["rows"]] or not t.quiet(s) or not s["focused"],
                    "%s reaches the program" % key)
        check(t.quiet(s) and s["focused"],
              "%s did nothing of the window's: find bar %s, dialog %s, question %r, focus on %s"
              % (key, s["find"], s["dialog"], s["ask"], s["at"]))
    t.key("q")
    t.state(lambda s: s["screen"] == "normal", "the program ended and the shell's screen is back")
    t.prompt()
    window_meanings(t, "at the shell again")
    check(t.app.p.poll() is None, "program still runs")


def case_ctrl_c_twice(env):
    """Ctrl+C over a selection copies it once and drops it; the next Ctrl+C interrupts the
    running command."""
    t = KeysTerminal(env)
    t.type_line("echo copy-'me'; sleep 300")
    t.drag_over("copy-me", t.shows("copy-me", "a row to select while the command runs"))
    t.state(lambda s: s["selection"], "the row is selected")

    t.key("ctrl+c")
    deadline = time.time() + TIMEOUT
    while read(env, "clipboard") != "copy-me" and time.time() < deadline:
        time.sleep(0.1)
    check(read(env, "clipboard") == "copy-me", "Ctrl+C copied the selection: %r" % read(env, "clipboard"))
    t.state(lambda s: not s["selection"], "the copy dropped the selection")
    check(read(env, "primary") == "copy-me", "the primary selection keeps the text: %r" % read(env, "primary"))

    # the sleep would run for minutes: a prompt now is the interrupt's
    t.key("ctrl+c")
    s = t.prompt()
    check(any(r.endswith("^C") for r in s["rows"]), "the second Ctrl+C interrupted: %r" % s["rows"])
    check(read(env, "clipboard") == "copy-me", "the clipboard kept the copy: %r" % read(env, "clipboard"))
    check(t.app.p.poll() is None, "program still runs")


def case_esc_two_dialogs(env):
    """Ctrl+W while typing in the new-connection form asks over it; Esc closes only the
    question, and the form keeps what was typed and the keyboard."""
    t = KeysTerminal(env)
    t.key("ctrl+t")
    t.state(lambda s: s["at"] == "#f-host", "Ctrl+T opens the form with the host field focused")
    env.type_text("typed-host", delay=30)
    t.state(lambda s: s["host"] == "typed-host", "the host field takes the typing")

    t.key("ctrl+w")
    s = t.state(lambda s: s["ask"] == "关闭会话", "Ctrl+W asks before closing the connected tab")
    s = t.state(lambda s: s["at"] != "#f-host", "the question takes the keyboard")
    check(s["at"] == "ask", "the keyboard is in the question: %r" % s["at"])
    time.sleep(PAUSE)  # an answer typed on at once is held back
    t.key("Escape")
    s = t.state(lambda s: s["ask"] is None or not s["dialog"], "Esc answers")
    check(s["dialog"] and s["host"] == "typed-host" and s["status"] == "connected",
          "Esc closed only the question: form open %s, host %r, tab %s" % (s["dialog"], s["host"], s["status"]))
    t.state(lambda s: s["at"] == "#f-host", "the form has the keyboard again")
    env.type_text("9", delay=30)
    t.state(lambda s: s["host"] == "typed-host9", "typing goes on in the host field")

    # the keyboard left the question for the page (a click on its text): Esc still does not
    # close the form under it
    t.key("ctrl+w")
    s = t.state(lambda s: s["ask"] == "关闭会话" and s["at"] == "ask", "Ctrl+W asks again")
    t.click(*s["askBody"])
    t.state(lambda s: s["at"] == "body", "a click on the question's text takes the keyboard from it")
    t.key("Escape")
    t.click(*s["askCancel"])
    s = t.state(lambda s: s["ask"] is None, "取消 closes the question")
    check(s["dialog"] and s["host"] == "typed-host9" and s["status"] == "connected",
          "Esc left the form under the question alone: form open %s, host %r" % (s["dialog"], s["host"]))
    check(t.app.p.poll() is None, "program still runs")



# Where the keyboard is while the paste confirmation may be up (its buttons by their text), and
# how many releases of each key the page has seen (a key's release tells the page has had it).
CARD_STATE = r"""
(() => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  const released = {};
  window.addEventListener('keyup', (e) => { released[e.code] = (released[e.code] || 0) + 1; }, true);
  let last = '';
  setInterval(() => {
    const a = document.activeElement;
    const at = !a || a === document.body ? 'body'
      : a.closest('.xterm') ? 'terminal'
      : a.matches('.pc-card') ? 'card'
      : a.closest('.pc-card') && a.matches('button') ? a.firstChild.textContent.trim()
      : a.tagName;
    const state = {at, released};
    const text = JSON.stringify(state);
    if (text !== last) { last = text; say('keys', state); }
  }, 100);
})();
"""


def case_paste_card_keys(env):
    """Three lines pasted with Ctrl+Shift+V wait on the confirmation. While it waits, Tab and
    Shift+Tab go round its two buttons, and neither they nor letters typed reach the shell; Enter
    on 取消 closes it with nothing pasted, and the shell's line is as it was. Asked again, Shift+Tab
    to 粘贴并执行 and a space paste the lines, which wait at the prompt (bracketed) until Enter."""
    t = Terminal(env, probe=CARD_STATE)
    keys = lambda pred, what: wait_probe(t.app, "keys", pred, what)  # noqa: E731

    def press(key, code, to, what):
        had = keys(lambda s: True, "the page reports")["released"].get(code, 0)
        t.key(key)
        s = keys(lambda s: s["released"].get(code, 0) > had, "the page has had %s" % key)
        check(s["at"] == to, "%s: %s took the keyboard to %r, not to %s" % (what, key, s["at"], to))

    owner = put(env, "clipboard", "echo card-''one\necho card-''two\necho card-''three")
    try:
        before = t.prompt()["rows"]
        t.key("ctrl+shift+v")
        card = t.card("Ctrl+Shift+V asks before pasting three lines")
        check(card["head"] == "确认粘贴 3 行命令？", "the confirmation: %r" % card)
        for key, code, to in (("Tab", "Tab", "取消"), ("Tab", "Tab", "粘贴并执行"), ("Tab", "Tab", "取消"),
                              ("shift+Tab", "Tab", "粘贴并执行"), ("shift+Tab", "Tab", "取消")):
            press(key, code, to, "the paste confirmation")
        for key, code in (("q", "KeyQ"), ("ctrl+u", "KeyU"), ("BackSpace", "Backspace")):
            press(key, code, "取消", "a key typed on the confirmation")
        # Enter on 取消: the confirmation closes, nothing is pasted, and the shell's line is as it was
        t.key("Return")
        t.no_card("Enter on 取消 closes the confirmation")
        s = t.state(lambda s: s["focused"], "the terminal has the keyboard again")
        check(s["rows"] == before, "keys typed on the confirmation reached the shell: %r"
              % [r for r in s["rows"] if r not in before])
        t.type_line("echo after-''cancel")
        s = t.shows("after-cancel", "the shell runs the next line typed")
        check(any(r.endswith("$ echo after-''cancel") for r in s["rows"]),
              "the shell's line held more than was typed: %r" % [r for r in s["rows"] if "after" in r])
        check(not any("card-" in r for r in s["rows"]), "the cancelled paste reached the shell: %r" % s["rows"])

        t.prompt()
        t.key("ctrl+shift+v")
        t.card("Ctrl+Shift+V asks again")
        keys(lambda s: s["at"] == "card", "the confirmation takes the keyboard")
        press("shift+Tab", "Tab", "粘贴并执行", "the paste confirmation")
        t.key("space")
        t.no_card("a space on 粘贴并执行 closes the confirmation")
        # bracketed: the lines wait at the prompt; Enter runs them
        t.state(lambda s: any(r.endswith("echo card-''three") for r in s["rows"]), "the pasted lines wait at the prompt")
        check(not any(r == "card-one" for r in latest(t.app, "term")["rows"]), "the paste ran before Enter")
        t.key("Return")
        s = t.state(lambda s: "card-three" in s["rows"] and PROMPT.search([r for r in s["rows"] if r][-1]),
                    "Enter runs the pasted lines")
        check(all(w in s["rows"] for w in ("card-one", "card-two", "card-three")), "the pasted lines ran: %r" % s["rows"])
        check(t.app.p.poll() is None, "program still runs")
    finally:
        owner.kill()


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
