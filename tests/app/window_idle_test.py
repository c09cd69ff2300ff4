#!/usr/bin/python3
"""Window cases about what an idle window leaves alone (see window_test.py for the set-up).

    window_idle_test.py CASE --pelko PATH --xhelper PATH
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import cases_of, run_cases, TIMEOUT, Env, Failure, Proc, check  # noqa: E402

# Opens the connection dialog and puts the text caret into its first field (the dialog keeps
# the focus: a field behind it cannot take it).
FIELD = r"""
(async () => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  while (!window.__shell) await new Promise((r) => setTimeout(r, 50));
  window.__shell.getState().openDialog();
  const timer = setInterval(() => {
    const input = document.querySelector('[role="dialog"] input[type="text"], [role="dialog"] input:not([type])');
    if (!input) return;
    if (document.activeElement !== input) input.focus();
    if (document.hasFocus() && document.activeElement === input) {
      clearInterval(timer);
      say('focused', input.className);
    }
  }, 100);
})();
"""


def damage(env, wid, ms=1000):
    out = env.x(env.args.xhelper, "damage", str(wid), str(ms)).stdout
    m = re.search(r"damage (\d+)", out)
    check(m, "xhelper damage: " + out)
    return int(m.group(1))


def wait_damage(env, wid, pred, what, times=1):
    """Waits until `pred` holds for the window's changes in `times` seconds in a row."""
    deadline = time.time() + TIMEOUT
    seen = []
    while time.time() < deadline:
        seen.append(damage(env, wid))
        if len(seen) >= times and all(pred(n) for n in seen[-times:]):
            return
    raise Failure("%s (changes per second: %s)" % (what, seen[-12:]))


def case_caret_rests(env):
    # The desktop's caret blinks fast and stops after 2 s without input.
    gtk = os.path.join(env.tmp, ".config", "gtk-3.0")
    os.makedirs(gtk, exist_ok=True)
    with open(os.path.join(gtk, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-cursor-blink=true\ngtk-cursor-blink-time=400\ngtk-cursor-blink-timeout=2\n")
    app = env.start(script=FIELD)
    [wid] = env.wait_window()
    env.x("xdotool", "windowfocus", "--sync", str(wid))
    app.wait_for(r"PROBE focused")
    wait_damage(env, wid, lambda n: n == 0, "the caret of an untouched window never stopped blinking", 2)
    # Typing brings the blink back, and it rests again.
    env.type_text("a")
    wait_damage(env, wid, lambda n: n >= 2, "the caret did not blink again after a key press")
    wait_damage(env, wid, lambda n: n == 0, "the caret did not rest again", 2)
    check(app.p.poll() is None, "program still runs")


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
