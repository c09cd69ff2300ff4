#!/usr/bin/python3
"""What the command history keeps of lines typed ahead, in the real window under a private
Xvfb, with real keys.

    window_history_test.py CASE --pelko PATH --xhelper PATH

Keys are real X input (xdotool); the history is read back from the back end (history_list)
and from the store's file in the data folder. The shell runs as the fixture user pelko-pw.
"""
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import cases_of, run_cases, TIMEOUT, check, latest, wait_probe  # noqa: E402
from window_clipboard_test import Terminal  # noqa: E402

# Reports the history of every scope and the grey suggestion whenever they change.
HISTORY_PROBE = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  while (!window.__api) await new Promise((r) => setTimeout(r, 50));
  let last = '';
  let lastGhost;
  for (;;) {
    const list = (await window.__api.historyList(null, 300)).map((e) => e.cmd);
    const now = JSON.stringify(list);
    if (now !== last) { last = now; say('history', list); }
    const g = document.querySelector('.cmp-ghost');
    const ghost = g && g.style.display !== 'none' ? g.textContent : '';
    if (ghost !== lastGhost) { lastGhost = ghost; say('ghost', ghost); }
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


def case_typed_ahead(env):
    """A password typed while a command still runs, ahead of the `read -rs` that takes it,
    is echoed by the tty on a row of its own and never stored; a command typed while a
    command runs is echoed again by the shell behind its prompt and is stored."""
    t = Terminal(env, probe=HISTORY_PROBE)
    # The running command waits for a file the test makes once the typed-ahead keys are on
    # the screen, so that they are typed while it runs however slow the machine is.
    folder = tempfile.mkdtemp(prefix="pelko-ahead-")
    os.chmod(folder, 0o777)
    try:
        wait = lambda name: "until [ -e %s/%s ]; do sleep 0.2; done" % (folder, name)

        first = wait("one") + "; read -rs x; echo got-${#x}"
        t.type_line(first)
        t.state(lambda s: any(r.endswith("$ " + first) for r in s["rows"]), "the first command runs")
        t.type_line("hunter2x")
        t.shows("hunter2x", "the tty echoes the password typed ahead")
        open(os.path.join(folder, "one"), "w").close()
        t.shows("got-8", "read took the password typed ahead")
        t.prompt()

        second = wait("two")
        t.type_line(second)
        t.state(lambda s: any(r.endswith("$ " + second) for r in s["rows"]), "the second command runs")
        t.type_line("echo typed-ahead")
        t.shows("echo typed-ahead", "the tty echoes the command typed ahead")
        open(os.path.join(folder, "two"), "w").close()
        final = wait_probe(t.app, "history", lambda v: "echo typed-ahead" in v, "the command typed ahead is stored")
        check(first in final and second in final, "the commands typed at the prompt are stored: %r" % final)
        check(not any("hunter2x" in c for c in final), "the password stays out of the history: %r" % final)

        # the store has written its file by the time it answers; give a late write a moment
        deadline = time.time() + TIMEOUT
        while "echo typed-ahead" not in stored(env) and time.time() < deadline:
            time.sleep(0.2)
        on_disk = stored(env)
        check("echo typed-ahead" in on_disk, "history.ndjson holds the command: %r" % on_disk)
        check(not any("hunter2x" in c for c in on_disk), "history.ndjson has no password: %r" % on_disk)

        # nor is it offered back as the grey suggestion; a stored command is
        t.env.type_text("echo typ", delay=30)
        wait_probe(t.app, "ghost", lambda v: v == "ed-ahead", "the stored command is suggested")
        t.key("ctrl+u")
        t.env.type_text("hunt", delay=30)
        t.state(lambda s: any(r.endswith("$ hunt") for r in s["rows"]), "the start of the password is typed")
        time.sleep(1)  # the suggestion follows the echo at once; wait well past it
        ghost = latest(t.app, "ghost")
        check(ghost == "", "no suggestion after the start of the password: %r" % ghost)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
