#!/usr/bin/python3
"""How the window cases type text (Env.type_text in window_test.py), checked against a client
that reads its keys late, under a private Xvfb.

    window_typing_test.py CASE --pelko PATH --xhelper PATH

A busy window reads its key presses some time after they were sent, and fetches the keymap
only when it meets the first key after a mapping change: what it makes of a key is what the
keymap says then. `xhelper keys` is such a client at its slowest: it reads nothing until the
typing has ended.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import cases_of, run_cases, TIMEOUT, check  # noqa: E402


def case_typed_keys_late_client(env):
    """Every character typed, in the keymap or not (CJK, an emoji, Latin-1, Shift levels),
    comes out as typed for a client that reads the keys only after the typing ended; text
    typed later binds more keys without changing those of the keys still unread."""
    reader = env.spawn([env.args.xhelper, "keys", "-"], "reader",
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    check(reader.stdout.readline().strip(), "the reading client has no window")
    parts = ["宽字|中文|ab|x\n", "😀|x|😀😀|\n", 'echo "Ab $((6*7)) ~^`\\<>{}" ÿé×\n', "再来宽字😀🎉\t\n"]
    for part in parts:
        env.type_text(part, delay=5)
    try:
        out, _ = reader.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        reader.kill()
        raise
    want = "".join(parts)
    got = out.decode("utf-8", errors="replace")
    check(got == want, "the late client read %r, typed %r" % (got, want))


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
