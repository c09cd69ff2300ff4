#!/usr/bin/python3
"""What the command history keeps of lines typed ahead, and of answers typed to programs, in
the real window under a private Xvfb, with real keys.

    window_history_test.py CASE --pelko PATH --xhelper PATH

Keys are real X input (xdotool); the history is read back from the back end (history_list),
from the page's own cache and from the store's file in the data folder. The shell runs as the
fixture user pelko-pw.
"""
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import cases_of, run_cases, TIMEOUT, check, wait_probe  # noqa: E402
from window_clipboard_test import Terminal  # noqa: E402

# Reports, whenever they change: the history of every scope as the back end lists it
# (`history`) and as the page keeps it (`cached`), and the grey suggestion with the cursor's
# row and the row above it (without trailing blanks), all three read in one turn (`cursor`).
HISTORY_PROBE = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  while (!window.__api || !window.__history || !window.__shell || !window.__termHandles) {
    await new Promise((r) => setTimeout(r, 50));
  }
  const last = {};
  const report = (k, v) => {
    const now = JSON.stringify(v);
    if (now !== last[k]) { last[k] = now; say(k, v); }
  };
  const rowsAtCursor = () => {
    const tab = window.__shell.getState().tabs[0];
    const h = tab && window.__termHandles.get(tab.id);
    if (!h || !h.term) return {row: '', above: ''};
    const b = h.term.buffer.active, y = b.baseY + b.cursorY;
    const text = (n) => {
      const l = n >= 0 ? b.getLine(n) : null;
      return l ? l.translateToString(true).replace(/\s+$/, '') : '';
    };
    return {row: text(y), above: text(y - 1)};
  };
  for (;;) {
    report('history', (await window.__api.historyList(null, 300)).map((e) => e.cmd));
    report('cached', Object.values(window.__history.getState().byScope).flat().map((e) => e.cmd));
    const g = document.querySelector('.cmp-ghost');
    report('cursor', {ghost: g && g.style.display !== 'none' ? g.textContent : '', ...rowsAtCursor()});
    await new Promise((r) => setTimeout(r, 150));
  }
})();
"""


def stored(env):
    """The commands in the store's history file, wherever the data folder puts it."""
    cmds = []
    for top, _dirs, files in os.walk(env.data):
        if "history.ndjson" in files:
            with open(os.path.join(top, "history.ndjson"), errors="replace") as f:
                cmds += [json.loads(line)["cmd"] for line in f if line.strip()]
    return cmds


def wait_stored(env, cmd):
    """The store's file once it holds `cmd` (the store has written it by the time it answers;
    a late write gets its moment)."""
    deadline = time.time() + TIMEOUT
    while cmd not in stored(env) and time.time() < deadline:
        time.sleep(0.2)
    on_disk = stored(env)
    check(cmd in on_disk, "history.ndjson holds %r: %r" % (cmd, on_disk))
    return on_disk


def suggestion(t, typed):
    """The grey suggestion shown once `typed`, typed at an empty prompt, is echoed behind it.
    The suggestion is made when the keys are typed, before their echo, so the one read in the
    same turn as the echoed row is the one for `typed`. The line is emptied again."""
    t.env.type_text(typed, delay=30)
    ghost = wait_probe(t.app, "cursor", lambda v: v["row"].endswith("$ " + typed),
                       "%r is echoed at the prompt" % typed)["ghost"]
    t.key("ctrl+u")
    wait_probe(t.app, "cursor", lambda v: v["row"].endswith("$"), "the line is empty again")
    return ghost


def scratch():
    """A folder the fixture user can read and write, for files the shell waits for and
    scripts it runs."""
    folder = tempfile.mkdtemp(prefix="pelko-history-")
    os.chmod(folder, 0o777)
    return folder


def until_file(folder, name):
    """Shell text that waits for the test to make the file `name` in `folder`."""
    return "until [ -e %s/%s ]; do sleep 0.2; done" % (folder, name)


def case_typed_ahead(env):
    """A password typed while a command still runs, ahead of the `read -rs` that takes it,
    is echoed by the tty on a row of its own and never stored; a command typed while a
    command runs is echoed again by the shell behind its prompt and is stored."""
    t = Terminal(env, probe=HISTORY_PROBE)
    # The running command waits for a file the test makes once the typed-ahead keys are on
    # the screen, so that they are typed while it runs however slow the machine is.
    folder = scratch()
    try:
        first = until_file(folder, "one") + "; read -rs x; echo got-${#x}"
        t.type_line(first)
        t.state(lambda s: any(r.endswith("$ " + first) for r in s["rows"]), "the first command runs")
        t.type_line("hunter2x")
        t.shows("hunter2x", "the tty echoes the password typed ahead")
        open(os.path.join(folder, "one"), "w").close()
        t.shows("got-8", "read took the password typed ahead")
        t.prompt()

        second = until_file(folder, "two")
        t.type_line(second)
        t.state(lambda s: any(r.endswith("$ " + second) for r in s["rows"]), "the second command runs")
        t.type_line("echo typed-ahead")
        t.shows("echo typed-ahead", "the tty echoes the command typed ahead")
        open(os.path.join(folder, "two"), "w").close()
        final = wait_probe(t.app, "history", lambda v: "echo typed-ahead" in v, "the command typed ahead is stored")
        check(first in final and second in final, "the commands typed at the prompt are stored: %r" % final)
        check(not any("hunter2x" in c for c in final), "the password stays out of the history: %r" % final)

        on_disk = wait_stored(env, "echo typed-ahead")
        check(not any("hunter2x" in c for c in on_disk), "history.ndjson has no password: %r" % on_disk)

        # nor is it offered back as the grey suggestion; a stored command is
        check(suggestion(t, "echo typ") == "ed-ahead", "the stored command is suggested")
        ghost = suggestion(t, "hunt")
        check(ghost == "", "no suggestion after the start of the password: %r" % ghost)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# Small programs that ask the user something, as the shell runs them from the scratch folder.
SCRIPTS = {
    # reads a token hidden and prints it back in a table, as `vault login` does
    "token-login": """#!/bin/bash
read -rsp 'Token (will be hidden): ' t; echo
printf '%-20s %s\\n' Key Value --- ----- token "$t" token_policies '["default"]'
""",
    # asks before going on, as apt does
    "go-on": """#!/bin/bash
read -rp 'Do you want to continue? [Y/n] ' a
[ "$a" = y ] && echo 'Going on.'
""",
}

# Answers typed to a program that the shell never echoed behind its prompt: none of them is
# recorded, whatever the program prints after it took the answer, nor is one suggested.
# (what, the command run at the prompt, the text the program leaves on the cursor's row
# before the answer, the answer typed with Return, a row shown once the program took it).
# "{wait}" in a command waits for the test to let it go on: the answer is then typed ahead,
# while the program still runs, and echoed by the tty behind the program's unfinished row.
ANSWERS = [
    ("a password typed ahead behind a program's unfinished row",
     "printf 'Working... '; {wait}; read -rs v; echo got-${{#v}}", "Working...", "Kx9-behind-row", "got-14"),
    ("a key typed at a hidden prompt the detector does not know, printed back later",
     "read -rsp 'API key: ' k; echo; echo \"using key $k\"", "API key:", "sk-live-7Qm2Zp",
     "using key sk-live-7Qm2Zp"),
    ("a token read hidden and printed back in a table row",
     "{dir}/token-login", "Token (will be hidden):", "hvs.CAESIJ4pW8u", "%-20s %s" % ("token", "hvs.CAESIJ4pW8u")),
    ("an answer to a program's question", "{dir}/go-on", "Do you want to continue? [Y/n]", "y", "Going on."),
]


def case_answers_not_recorded(env):
    """The answers of ANSWERS, typed in one window one after the other, are neither stored nor
    suggested; an ordinary command typed after them is both."""
    t = Terminal(env, probe=HISTORY_PROBE)
    folder = scratch()
    try:
        for name, text in SCRIPTS.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(folder, name), 0o755)
        for n, (what, command, asks, answer, shown) in enumerate(ANSWERS):
            go_on = "go-%d" % n
            t.type_line(command.format(dir=folder, wait=until_file(folder, go_on)))
            wait_probe(t.app, "cursor", lambda v: v["row"] == asks, "%s: the program asks" % what)
            t.type_line(answer)
            if "{wait}" in command:
                # let the program go on once the tty has echoed the answer and its Return
                wait_probe(t.app, "cursor", lambda v: v["above"] == asks + " " + answer,
                           "%s: the tty echoes the answer typed ahead" % what)
                open(os.path.join(folder, go_on), "w").close()
            t.shows(shown, "%s: the program took the answer" % what)
            t.prompt()

        # an ordinary command at the prompt is still recorded and suggested
        t.type_line("echo still-recorded")
        final = wait_probe(t.app, "history", lambda v: "echo still-recorded" in v, "the ordinary command is stored")
        on_disk = wait_stored(env, "echo still-recorded")
        cached = wait_probe(t.app, "cached", lambda v: "echo still-recorded" in v, "the page keeps the ordinary command")
        check(suggestion(t, "echo still-r") == "ecorded", "the ordinary command is suggested")
        # every answer is looked at, so that a failure names all those that got in
        leaks = []
        for what, _command, _asks, answer, _shown in ANSWERS:
            for where, cmds in (("history_list", final), ("history.ndjson", on_disk), ("the page's history", cached)):
                # a one-letter answer is looked for alone: commands may hold its letter
                found = [c for c in cmds if c == answer or len(answer) > 1 and answer in c]
                if found:
                    leaks.append("%s: in %s as %r" % (what, where, found))
            ghost = suggestion(t, answer[:4]) if len(answer) > 4 else ""
            if ghost:
                leaks.append("%s: suggested after its first letters: %r" % (what, answer[:4] + ghost))
        check(not leaks, "answers typed to programs are kept:\n  " + "\n  ".join(leaks))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
