#!/usr/bin/python3
"""What the command history keeps of lines typed ahead, of answers typed to programs, and of
commands at the prompts of shells started inside the session or changed within it, in the real
window under a private Xvfb, with real keys.

    window_history_test.py CASE --pelko PATH --xhelper PATH

Keys are real X input (xdotool); the history is read back from the back end (history_list),
from the page's own cache and from the store's file in the data folder. The shell runs as the
fixture user pelko-pw: its login bash, or the zsh that bash hands over to, or the login
shell of the fixture's account marnet-su that `su -` starts from it.
"""
import contextlib
import fcntl
import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import cases_of, run_cases, TIMEOUT, Failure, check, latest, wait_probe  # noqa: E402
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
    const listed = await window.__api.historyList(null, 300);
    report('history', listed.map((e) => e.cmd));
    report('counts', Object.fromEntries(listed.map((e) => [e.cmd, e.count])));
    report('cached', Object.values(window.__history.getState().byScope).flat().map((e) => e.cmd));
    const g = document.querySelector('.cmp-ghost');
    report('cursor', {ghost: g && g.style.display !== 'none' ? g.textContent : '', ...rowsAtCursor()});
    await new Promise((r) => setTimeout(r, 150));
  }
})();
"""


# How long a wait on the window may take: on a loaded machine the page takes its time over
# every key of a command and every row that comes back, far beyond any user's patience; the
# cases wait for what they look for, and only a state that never comes fails them.
PATIENCE = 5 * TIMEOUT


def waits(app, key, pred, what):
    return wait_probe(app, key, pred, what, PATIENCE)


def shows(t, line, what):
    """Waits for a row of the terminal that reads `line`."""
    return waits(t.app, "term", lambda s: line in s["rows"], what)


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


def suggestion(t, typed, mark="$"):
    """The grey suggestion shown once `typed`, typed at an empty prompt that ends in `mark`, is
    echoed behind it. The suggestion is made when the keys are typed, before their echo, so the
    one read in the same turn as the echoed row is the one for `typed`. The line is emptied
    again."""
    t.env.type_text(typed, delay=30)
    ghost = waits(t.app, "cursor", lambda v: v["row"].endswith(mark + " " + typed),
                  "%r is echoed at the prompt" % typed)["ghost"]
    t.key("ctrl+u")
    waits(t.app, "cursor", lambda v: v["row"].endswith(mark), "the line is empty again")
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
        waits(t.app, "term", lambda s: any(r.endswith("$ " + first) for r in s["rows"]), "the first command runs")
        t.type_line("hunter2x")
        shows(t, "hunter2x", "the tty echoes the password typed ahead")
        open(os.path.join(folder, "one"), "w").close()
        shows(t, "got-8", "read took the password typed ahead")
        SHELLS[0].wait_prompt(t, "a shell prompt")

        second = until_file(folder, "two")
        t.type_line(second)
        waits(t.app, "term", lambda s: any(r.endswith("$ " + second) for r in s["rows"]), "the second command runs")
        t.type_line("echo typed-ahead")
        shows(t, "echo typed-ahead", "the tty echoes the command typed ahead")
        open(os.path.join(folder, "two"), "w").close()
        final = waits(t.app, "history", lambda v: "echo typed-ahead" in v, "the command typed ahead is stored")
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
            waits(t.app, "cursor", lambda v: v["row"] == asks, "%s: the program asks" % what)
            t.type_line(answer)
            if "{wait}" in command:
                # let the program go on once the tty has echoed the answer and its Return
                waits(t.app, "cursor", lambda v: v["above"] == asks + " " + answer,
                      "%s: the tty echoes the answer typed ahead" % what)
                open(os.path.join(folder, go_on), "w").close()
            shows(t, shown, "%s: the program took the answer" % what)
            SHELLS[0].wait_prompt(t, "a shell prompt")

        # an ordinary command at the prompt is still recorded and suggested
        t.type_line("echo still-recorded")
        final = waits(t.app, "history", lambda v: "echo still-recorded" in v, "the ordinary command is stored")
        on_disk = wait_stored(env, "echo still-recorded")
        cached = waits(t.app, "cached", lambda v: "echo still-recorded" in v, "the page keeps the ordinary command")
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


# Reports the tail of the text the page has handed to the back end for the session (once the
# back end took it): what the page sent of the keys typed so far.
SENT_PROBE = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  while (!window.__api) await new Promise((r) => setTimeout(r, 50));
  const api = window.__api, send = api.sessionWrite;
  let sent = '';
  api.sessionWrite = (id, bytes) => {
    const p = send(id, bytes);
    const text = new TextDecoder().decode(Uint8Array.from(bytes));
    p.then(() => { sent = (sent + text).slice(-400); say('sent', sent); }, () => {});
    return p;
  };
})();
"""


class Shell:
    """A shell the tab's login bash hands over to (`enter`: the lines that make it so, typed
    at bash's prompt), and its prompt: `prompt` matches the prompt's row without the typed
    line, `mark` is its last character."""

    def __init__(self, name, prompt, mark, enter=()):
        self.name, self.prompt, self.mark, self.enter = name, prompt, mark, list(enter)

    def empty(self, row):
        return re.fullmatch(self.prompt, row.rstrip()) is not None

    def typed(self, row, line):
        return re.fullmatch(self.prompt + " " + re.escape(line), row.rstrip()) is not None

    def start(self, t):
        for line in self.enter:
            t.type_line(line)
        self.wait_prompt(t, "%s: an empty prompt" % self.name)

    def wait_prompt(self, t, what):
        return waits(t.app, "term", lambda s: self.empty([r for r in s["rows"] if r.strip()][-1]), what)


# bash as the fixture user logs in; zsh without start-up files, with a prompt as zsh users
# set it (`user@host folder %`).
SHELLS = [
    Shell("bash", r"[^ ]*\$", "$"),
    Shell("zsh", r"pelko-pw@[^ ]+ [^ ]+ %", "%", ["exec zsh -f", "PS1='%n@%m %1~ %# '"]),
]


def secret_leaks(t, secrets, kept, mark):
    """Where each of `secrets` ((what, text)) got in: the history as the back end lists it, in
    history.ndjson and as the page keeps it (`kept`, the three in that order), or the grey
    suggestion after its first five letters typed at the empty prompt (ending in `mark`).
    Every secret is looked at, so that a failure names all those that got in."""
    leaks = []
    for what, secret in secrets:
        for where, cmds in zip(("history_list", "history.ndjson", "the page's history"), kept):
            found = [c for c in cmds if secret in c]
            if found:
                leaks.append("%s: in %s as %r" % (what, where, found))
        ghost = suggestion(t, secret[:5], mark)
        if ghost:
            leaks.append("%s: suggested after its first letters: %r" % (what, secret[:5] + ghost))
    return leaks


# Rows that a command leaves unfinished before it reads a secret, as progress and steps do
# before a `sudo` or a `read -s`; the secret is typed ahead while the command still runs, so
# the tty echoes it behind the row: (the row as printed, the secret's start). The secret is
# its start, the shell's first letter and "-Hunter2": five letters tell each one apart.
PROGRESS_ROWS = [
    ("step 1 > ", "Vq3s"),
    ("Downloading 100% ", "Dl8p"),
    ("#### 100.0%", "Hx5h"),
]


def case_secret_behind_progress(env):
    """A secret typed while a command still runs, behind the unfinished row it printed (one
    that ends in `>`, `%` or a blank), and read by `read -rs` once the command goes on, is
    neither stored (history_list, history.ndjson, the page's cache) nor suggested after its
    first letters, in bash and in zsh; an ordinary command typed afterwards is both."""
    t = Terminal(env, probe=HISTORY_PROBE)
    folder = scratch()
    secrets, ordinary = [], []
    try:
        for shell in SHELLS:
            shell.start(t)
            for n, (row, start) in enumerate(PROGRESS_ROWS):
                secret = "%s%s-Hunter2" % (start, shell.name[0])
                what = "%s, behind %r" % (shell.name, row)
                go_on = "go-%s-%d" % (shell.name, n)
                # the command waits for the test once it printed its row, so that the secret
                # is typed ahead however slow the machine is
                t.type_line("printf '%s'; %s; read -rs v; echo %s-got-${#v}"
                            % (row.replace("%", "%%"), until_file(folder, go_on), go_on))
                waits(t.app, "cursor", lambda v: v["row"] == row.rstrip(), "%s: the row is printed" % what)
                t.type_line(secret)
                waits(t.app, "cursor", lambda v: v["above"] == (row + secret).rstrip(),
                      "%s: the tty echoes the secret typed ahead" % what)
                open(os.path.join(folder, go_on), "w").close()
                shows(t, "%s-got-%d" % (go_on, len(secret)), "%s: read took the secret" % what)
                shell.wait_prompt(t, "%s: the prompt is back" % what)
                secrets.append((what, secret))
                print("done:", what, flush=True)
            command = "echo after-progress-%s" % shell.name
            t.type_line(command)
            shows(t, "after-progress-%s" % shell.name, "%s: the ordinary command ran" % shell.name)
            shell.wait_prompt(t, "%s: the prompt is back" % shell.name)
            ordinary.append(command)

        final = waits(t.app, "history", lambda v: all(c in v for c in ordinary), "the ordinary commands are stored")
        on_disk = wait_stored(env, ordinary[-1])
        cached = waits(t.app, "cached", lambda v: all(c in v for c in ordinary),
                       "the page keeps the ordinary commands")
        check(all(c in on_disk for c in ordinary), "history.ndjson holds the ordinary commands: %r" % on_disk)
        mark = SHELLS[-1].mark
        for command in ordinary:
            check(suggestion(t, command[:-2], mark) == command[-2:], "%r is suggested" % command)
        leaks = secret_leaks(t, secrets, (final, on_disk, cached), mark)
        check(not leaks, "secrets typed ahead behind a program's row are kept:\n  " + "\n  ".join(leaks))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# How a line typed while a command prints meets the command's rows: (what, the keys' delay in
# ms, shell text run before and after the printing).
DURING_OUTPUT = [
    ("typed at a typist's pace, the tty echoing each key between the rows", 30, "", ""),
    ("typed faster than the tty's echo comes back", 0, "", ""),
    # as programs do that read keys of their own while they print: the shell alone shows it
    ("typed while the command keeps the tty's echo off", 30, "stty -echo; ", "; stty echo"),
]


def case_typed_during_output(env):
    """A command typed and entered while the previous one still prints rows is shown again by
    the shell at its next prompt, runs, and is recorded exactly as it ran, once, in bash and
    in zsh, whether the tty echoed it between the rows, behind them, or not at all."""
    t = Terminal(env, probe=HISTORY_PROBE + SENT_PROBE)
    folder = scratch()
    typed = []
    try:
        # prints rows until the file $1 is there, then 40 rows more (as a script: a loaded
        # machine takes its time over every key of a long command)
        rows = os.path.join(folder, "rows")
        with open(rows, "w") as f:
            f.write('until [ -e "$1" ]; do echo "${1##*/}"; sleep 0.1; done\n'
                    'for i in $(seq 40); do echo out-$i; sleep 0.1; done\n')
        os.chmod(rows, 0o755)
        for shell in SHELLS:
            shell.start(t)
            for n, (how, delay, before, after) in enumerate(DURING_OUTPUT):
                what = "%s, %s" % (shell.name, how)
                ran = "typed-during-output-%s-%d" % (shell.name, n)
                line = "echo " + ran
                go_on = "go-%s-%d" % (shell.name, n)
                # rows go on arriving until the page has sent the whole line with its Enter,
                # and for 40 rows more: the line is typed and entered while the command
                # prints, however slow the machine is
                t.type_line("%ssh %s %s/%s%s" % (before, rows, folder, go_on, after))
                waits(t.app, "term", lambda s: go_on in s["rows"], "%s: the command prints" % what)
                t.env.type_text(line + "\n", delay=delay)
                # a loaded machine gives the page little time for keys between the rows: the
                # waits on the keys and on the rows are the machine's, not a user's
                waits(t.app, "sent", lambda v: v.endswith(line + "\r"), "%s: the page sent the line" % what)
                open(os.path.join(folder, go_on), "w").close()
                waits(t.app, "term", lambda s: any(shell.typed(r, line) and s["rows"][i + 1].rstrip() == ran
                                                   for i, r in enumerate(s["rows"][:-1])),
                      "%s: the shell shows the line at its prompt and runs it" % what)
                shell.wait_prompt(t, "%s: the prompt is back" % what)
                typed.append((what, line))
                print("done:", what, flush=True)

        # a command typed at the prompt after them: once it is stored, so is all before it
        t.type_line("echo after-output")
        final = waits(t.app, "history", lambda v: "echo after-output" in v, "the command at the prompt is stored")
        counts = latest(t.app, "counts")
        on_disk = wait_stored(env, "echo after-output")
        cached = waits(t.app, "cached", lambda v: "echo after-output" in v, "the page keeps the command")
        lines = [line for _what, line in typed]
        # every line is looked at, so that a failure names all that went wrong
        wrong = []
        for what, line in typed:
            for where, cmds in (("history_list", final), ("history.ndjson", on_disk), ("the page's history", cached)):
                if cmds.count(line) != 1:
                    wrong.append("%s: %d times in %s" % (what, cmds.count(line), where))
            if counts.get(line) != 1:
                wrong.append("%s: recorded %r times" % (what, counts.get(line)))
        for where, cmds in (("history_list", final), ("history.ndjson", on_disk), ("the page's history", cached)):
            found = [c for c in cmds if "typed-during-output" in c and c not in lines]
            if found:
                wrong.append("%s holds lines not as they ran: %r" % (where, found))
        check(not wrong, "lines typed during output are not recorded exactly once:\n  " + "\n  ".join(wrong))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def ran(t, at, line, then=None, shown=None):
    """Types `line` at the empty prompt of the shell `at` and waits until the shell has shown
    it there, printed the row `shown` below it (when one is given) and shown an empty prompt
    again: its own, or that of the shell `then` it handed over to."""
    then = then or at
    t.type_line(line)

    def done(s):
        rows = [r.rstrip() for r in s["rows"]]
        used = [r for r in rows if r]
        return any(at.typed(r, line) and (shown is None or shown in rows[i + 1:]) for i, r in enumerate(rows)) \
            and then.empty(used[-1])
    waits(t.app, "term", done, "%s: %r ran" % (at.name, line))


def check_kept(t, env, commands, secrets=(), mark="$"):
    """The history holds `commands`, each once, and nothing else: as the back end lists it, as
    the page keeps it and in history.ndjson. None of `secrets` ((what, text)) is in it, nor
    suggested after its first five letters typed at the empty prompt (ending in `mark`); the
    last command is suggested after all but its last two letters."""
    # what is there once every command is, or what came in the end: all is compared below
    try:
        final = waits(t.app, "history", lambda v: all(c in v for c in commands), "every command is stored")
        cached = waits(t.app, "cached", lambda v: all(c in v for c in commands), "the page keeps every command")
        on_disk = wait_stored(env, commands[-1])
    except Failure:
        final, cached, on_disk = latest(t.app, "history") or [], latest(t.app, "cached") or [], stored(env)
    counts = latest(t.app, "counts")
    # everything is looked at, so that a failure names all that went wrong
    wrong = []
    for where, cmds in (("history_list", final), ("history.ndjson", on_disk), ("the page's history", cached)):
        if sorted(cmds) != sorted(commands):
            wrong.append("%s holds %r" % (where, cmds))
    if counts != {c: 1 for c in commands}:
        wrong.append("recorded so many times: %r" % counts)
    wrong += secret_leaks(t, secrets, (final, on_disk, cached), mark)
    last = commands[-1]
    ghost = suggestion(t, last[:-2], mark)
    if ghost != last[-2:]:
        wrong.append("%r is not suggested: %r" % (last, last[:-2] + ghost))
    check(not wrong, "the history is not what the shells ran:\n  want %r\n  " % (commands,) + "\n  ".join(wrong))


# The account the login shell switches to with `su -` (the fixture's; it has no SSH login), and
# the password su asks for.
SU_USER = "marnet-su"
SU_PASSWORD = os.environ.get("PELKO_FIXTURE_SU_PASSWORD", "Kq8-su-fixture")
SU_SHELL = Shell(SU_USER, re.escape(SU_USER) + r"@[^ ]+:[^ ]*\$", "$")


@contextlib.contextmanager
def su_account():
    """The fixture's account for this case alone, also against other runs on the machine: one
    case gives its login rc a question, and `su -` in another would meet it."""
    with open("/tmp/pelko-fixture-su-case.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def su_switch(t):
    """Types `su -` to the fixture's account at the login shell's prompt and answers su's own
    `Password:`; gives back the line typed."""
    switch = "su - " + SU_USER
    t.type_line(switch)
    waits(t.app, "cursor", lambda v: v["row"] == "Password:", "su asks for the password")
    t.type_line(SU_PASSWORD)
    return switch


def case_su_shell(env):
    """The login shell of another account, started with `su -` at the session's prompt: its
    password, answered at su's own `Password:` question, is neither stored nor suggested; the
    commands at that shell's prompt (a prompt unlike the first one), its `exit` and the
    commands at the first prompt again are all stored, each exactly as it ran."""
    t = Terminal(env, probe=HISTORY_PROBE)
    login = SHELLS[0]
    ran(t, login, "ls")
    with su_account():
        switch = su_switch(t)
        SU_SHELL.wait_prompt(t, "the shell of %s is at its prompt" % SU_USER)
        ran(t, SU_SHELL, "whoami", shown=SU_USER)
        ran(t, SU_SHELL, "echo in-su", shown="in-su")
        ran(t, SU_SHELL, "exit", then=login)
    ran(t, login, "echo back", shown="back")
    check_kept(t, env, ["ls", switch, "whoami", "echo in-su", "exit", "echo back"],
               [("the password of %s" % SU_USER, SU_PASSWORD)])


# A question whose prompt holds the user's name, as a program asks it in a shell without
# bracketed paste, and its answer: (the question as asked, the answer).
DEPLOY_KEY = ("Deploy key for pelko-pw: ", "dk-4Wz9-Lm2v")


def case_bracketed_paste_off(env):
    """After `bind 'set enable-bracketed-paste off'`, typed in the running bash, the commands
    at the same prompt are stored, each exactly as it ran (also in another folder), and the
    answer to a program's question that holds the user's name is not."""
    t = Terminal(env, probe=HISTORY_PROBE)
    bash = SHELLS[0]
    off = "bind 'set enable-bracketed-paste off'"
    ran(t, bash, off)
    # what readline itself says of its setting
    asked = "bind -v | grep bracketed-paste"
    ran(t, bash, asked, shown="set enable-bracketed-paste off")
    ran(t, bash, "echo no-paste-1", shown="no-paste-1")
    question, answer = DEPLOY_KEY
    read = "read -rp '%s' k; echo got-${#k}" % question
    t.type_line(read)
    waits(t.app, "cursor", lambda v: v["row"] == question.rstrip(), "the question is asked")
    t.type_line(answer)
    shows(t, "got-%d" % len(answer), "read took the answer")
    bash.wait_prompt(t, "the prompt is back")
    ran(t, bash, "cd /tmp")
    ran(t, bash, "echo no-paste-2", shown="no-paste-2")
    check_kept(t, env, [off, asked, "echo no-paste-1", read, "cd /tmp", "echo no-paste-2"],
               [("the answer to %r" % question, answer)])


def case_zsh_prompt_changed(env):
    """zsh, which the login bash hands over to, and whose prompt is then set to `➜  %c ` (the
    folder's name behind an arrow) within the session: the commands at the new prompt are
    stored, each exactly as it ran, also after the folder in it changed."""
    t = Terminal(env, probe=HISTORY_PROBE)
    bash = SHELLS[0]
    zsh = Shell("zsh", r"[^ @]+%", "%")  # zsh's own prompt without start-up files (`host% `)
    arrow = Shell("zsh with an arrow prompt", r"➜  [^ ]+", "~")
    handover, change = "exec zsh -f", "PROMPT='➜  %c '"
    ran(t, bash, handover, then=zsh)
    ran(t, zsh, change, then=arrow)
    ran(t, arrow, "echo arrow-1", shown="arrow-1")
    ran(t, arrow, "cd /tmp")
    ran(t, arrow, "echo arrow-2", shown="arrow-2")
    ran(t, arrow, "cd")
    ran(t, arrow, "echo arrow-3", shown="arrow-3")
    check_kept(t, env, [handover, change, "echo arrow-1", "cd /tmp", "echo arrow-2", "cd", "echo arrow-3"],
               mark=arrow.mark)


# Holds the page's writes to the session, from the first that carries a Return on, for as long
# as the file `flag` is there: keys on their way over a slow link.
HELD_RETURN_PROBE = r"""
(async () => {
  while (!window.__api) await new Promise((r) => setTimeout(r, 50));
  const api = window.__api, send = api.sessionWrite, flag = %s;
  const held = () => api.localStat(flag).then(() => true, () => false);
  let queue = Promise.resolve();
  api.sessionWrite = (id, bytes) => {
    const carriesReturn = Uint8Array.from(bytes).includes(13);
    const go = async () => {
      while (carriesReturn && await held()) await new Promise((r) => setTimeout(r, 100));
      return send(id, bytes);
    };
    queue = queue.then(go, go);
    return queue;
  };
})();
"""

# How the Return of a line typed while a command runs reaches the shell after it reads again:
# (what, whether the Return is typed with the line and held on its way).
LATE_RETURNS = [
    ("its Return typed once the shell drew the line again behind its prompt", False),
    ("its Return typed with it, on its way until the shell reads again", True),
]


def case_typed_ahead_entered_late(env):
    """A line typed while a command runs, whose Return reaches the shell only once it reads
    again: the tty echoes the line bare, the shell draws its prompt behind that echo (bash on
    the same row) and the line again behind the prompt, and runs it at the Return. Each such
    line is stored once, exactly as it ran, in bash and in zsh."""
    folder = scratch()
    flag = os.path.join(folder, "hold")
    t = Terminal(env, probe=HISTORY_PROBE + HELD_RETURN_PROBE % json.dumps(flag))
    commands = []
    try:
        for shell in SHELLS:
            shell.start(t)
            commands += shell.enter
            for n, (how, held) in enumerate(LATE_RETURNS):
                what = "%s, %s" % (shell.name, how)
                go_on = "go-%s-%d" % (shell.name, n)
                # the line is typed once the command has printed a row: before, the shell may
                # still be reading, and take its first keys as its own
                running = "echo %s-waits; %s" % (go_on, until_file(folder, go_on))
                t.type_line(running)
                shows(t, go_on + "-waits", "%s: the command runs" % what)
                shown = "ahead-%s-%d" % (shell.name, n)
                line = "echo " + shown
                if held:
                    open(flag, "w").close()
                    t.type_line(line)
                else:
                    t.env.type_text(line, delay=30)
                waits(t.app, "cursor", lambda v: v["row"] == line, "%s: the tty echoes the line" % what)
                open(os.path.join(folder, go_on), "w").close()
                waits(t.app, "cursor", lambda v: v["row"].endswith("%s %s" % (shell.mark, line)),
                      "%s: the shell draws the line again behind its prompt" % what)
                if held:
                    os.remove(flag)
                else:
                    t.key("Return")
                shows(t, shown, "%s: the shell ran the line" % what)
                shell.wait_prompt(t, "%s: the prompt is back" % what)
                commands += [running, line]
                print("done:", what, flush=True)
        ran(t, SHELLS[-1], "echo after-ahead", shown="after-ahead")
        check_kept(t, env, commands + ["echo after-ahead"], mark=SHELLS[-1].mark)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# What the login rc of SU_USER asks before its first prompt, and the answer.
RC_QUESTION = ("Load the dev environment? [y/N] ", "y")


def case_rc_question(env):
    """The login shell of another account, started with `su -`, whose login rc asks
    `Load the dev environment? [y/N] ` before the shell's first prompt: the answer is not
    stored; the commands at that shell's prompt, its `exit` and the commands at the first
    prompt again are, each exactly as it ran."""
    import pwd
    question, answer = RC_QUESTION
    profile = os.path.join(pwd.getpwnam(SU_USER).pw_dir, ".bash_profile")
    text = ". ~/.profile\nread -p '%s' a\n" % question
    t = Terminal(env, probe=HISTORY_PROBE)
    login = SHELLS[0]
    ran(t, login, "ls")
    with su_account():
        # one left by a run of this case that was killed is this case's
        check(not os.path.exists(profile) or open(profile).read() == text, "%s is not this case's" % profile)
        with open(profile, "w") as f:
            f.write(text)
        os.chmod(profile, 0o644)
        try:
            switch = su_switch(t)
            waits(t.app, "cursor", lambda v: v["row"] == question.rstrip(), "the login rc asks")
            t.type_line(answer)
            SU_SHELL.wait_prompt(t, "the shell of %s is at its prompt" % SU_USER)
        finally:
            os.remove(profile)
        ran(t, SU_SHELL, "whoami", shown=SU_USER)
        ran(t, SU_SHELL, "exit", then=login)
    ran(t, login, "echo back", shown="back")
    check_kept(t, env, ["ls", switch, "whoami", "exit", "echo back"],
               [("the password of %s" % SU_USER, SU_PASSWORD)])


# What a script sourced in the running shell asks with its own line editor, and its answer.
SOURCED_QUESTION = ("API token> ", "tok-src-8Qd2-Vw7k")


def case_sourced_question(env):
    """A script run with `.` in the running bash asks with readline (`read -e -p 'API token> '`,
    which switches bracketed paste like the shell's own prompt and ends like one): the answer is
    neither stored nor suggested; the commands before and after it, at the shell's prompt, are."""
    t = Terminal(env, probe=HISTORY_PROBE)
    bash = SHELLS[0]
    question, answer = SOURCED_QUESTION
    folder = scratch()
    try:
        script = os.path.join(folder, "ask.sh")
        with open(script, "w") as f:
            f.write("read -e -p '%s' T; echo got-${#T}\n" % question)
        os.chmod(script, 0o644)
        ran(t, bash, "echo before", shown="before")
        source = ". " + script
        t.type_line(source)
        waits(t.app, "cursor", lambda v: v["row"] == question.rstrip(), "the sourced script asks")
        t.type_line(answer)
        shows(t, "got-%d" % len(answer), "read took the answer")
        bash.wait_prompt(t, "the prompt is back")
        ran(t, bash, "echo done", shown="done")
        check_kept(t, env, ["echo before", source, "echo done"], [("the answer to %r" % question, answer)])
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    # the history is listed every turn, and a held Return looks for its file every turn: their
    # answers would hide what the programs said
    sys.exit(run_cases(cases_of(globals()), hidden=("serve ", "[ipc] history_list ok", "[ipc] local_stat ok")))
