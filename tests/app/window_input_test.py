#!/usr/bin/python3
"""Typing into the window: what typed text reaches the server, under a private Xvfb.

    window_input_test.py CASE --pelko PATH --xhelper PATH

Keys, text and clicks are real X input (xdotool); what reaches the server is what the
remote shell writes to a file (the shell runs as the fixture user pelko-pw).
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import cases_of, run_cases, TIMEOUT, check  # noqa: E402
from window_clipboard_test import Terminal  # noqa: E402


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
            t.env.x("xdotool", "type", "--delay", "40", line)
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


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
