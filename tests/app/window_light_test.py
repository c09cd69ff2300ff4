#!/usr/bin/python3
"""Window cases about what the window spends on drawing (see window_test.py for the set-up).

    window_light_test.py CASE --pelko PATH --xhelper PATH
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import cases_of, fixture_key, key_tab_start, run_cases, start_sshd, check  # noqa: E402

# Connects one tab (key login) and, once its prompt shows and its terminal has the keyboard,
# reports whether the page can get a WebGL context and which renderer draws the terminal;
# then reports the standard renderer's drawn rows whenever they change.
TAB = key_tab_start(focused=True) + r"""
  say('ready', {webgl: !!document.createElement('canvas').getContext('webgl2'), renderer: window.__termProbes.get(tab.id).renderer()});
  let last = null;
  setInterval(() => {
    const rows = document.querySelector(`.pane[data-tab="${tab.id}"] .xterm-rows`);
    const text = rows ? rows.textContent : '';
    if (text !== last) { last = text; say('rows', text); }
  }, 100);
})();
"""

# Reports the page's font stacks once its first screen is in the document.
STACKS = r"""
(async () => {
  while (!document.getElementById('root').childElementCount) await new Promise((r) => setTimeout(r, 20));
  const s = getComputedStyle(document.documentElement);
  console.log('PROBE stacks ' + JSON.stringify({ui: s.getPropertyValue('--ui'), mono: s.getPropertyValue('--mono')}));
})();
"""

THEME_CSS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "src", "styles", "theme.css")
GENERIC = {"serif", "sans-serif", "monospace", "system-ui", "-apple-system"}


def family_names(stack):
    return [n.strip().strip('"').strip("'") for n in stack.split(",") if n.strip()]


def case_font_stacks(env):
    """The page's font stacks name only families this machine has: each missing one cost the
    first screen's layout a font look-up for every size and weight (most of that layout). The
    installed families of the page's own stacks stay, in their order, and the generic ones."""
    fc = shutil.which("fc-list")
    check(fc is not None, "fc-list (fontconfig) is needed to know the installed families")
    listed = subprocess.run([fc, ":", "family"], capture_output=True, text=True, timeout=60).stdout
    installed = {f.strip().lower() for line in listed.splitlines() for f in line.split(",") if f.strip()}
    css = open(THEME_CSS, encoding="utf-8").read()
    app = env.start(script=STACKS)
    got = json.loads(app.wait_for(r"PROBE stacks (\{.*\})").group(1))
    for prop, key in (("--ui", "ui"), ("--mono", "mono")):
        written = family_names(re.search(re.escape(prop) + r":\s*([^;]+);", css).group(1))
        want = [n for n in written if n.lower() in GENERIC or n.lower() in installed]
        check(family_names(got[key]) == want, "%s: %r, not %r" % (prop, got[key], want))
    check(app.p.poll() is None, "program still runs")


def case_terminal_without_gpu(env):
    """Without a GPU the web view offers no WebGL, and the terminal is drawn by the standard
    renderer: typed text shows in its rows."""
    if glob.glob("/dev/dri/renderD*"):
        print("this machine has a GPU render node: nothing to check here")
        return
    # a folder of its own for the server (the key user's login checks its owner and modes)
    server_dir = tempfile.mkdtemp(prefix="pelko-window-sshd-")
    try:
        port = start_sshd(env, server_dir)
        app = env.start(script=TAB % {"port": port, "key": json.dumps(fixture_key())})
        [wid] = env.wait_window()
        env.x("xdotool", "windowfocus", "--sync", str(wid))
        ready = json.loads(app.wait_for(r"PROBE ready (\{.*\})").group(1))
        check(ready == {"webgl": False, "renderer": "dom"}, "WebGL or a GPU renderer without a GPU: %r" % ready)
        env.type_text("echo light$((3+4))", delay=20)
        env.x("xdotool", "key", "Return")
        app.wait_for(r"PROBE rows .*light7")
        check(app.p.poll() is None, "program still runs")
    finally:
        shutil.rmtree(server_dir, ignore_errors=True)

if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
