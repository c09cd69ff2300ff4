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
from window_test import cases_of, run_cases, TIMEOUT, Failure, check  # noqa: E402


def late_reader(env):
    reader = env.spawn([env.args.xhelper, "keys", "-"], "reader",
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    check(reader.stdout.readline().strip(), "the reading client has no window")
    return reader


def read_late(reader):
    try:
        out, _ = reader.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        reader.kill()
        raise
    return out.decode("utf-8", errors="replace")


def case_typed_keys_late_client(env):
    """Every character typed, in the keymap or not (CJK, an emoji, Latin-1, Shift levels),
    comes out as typed for a client that reads the keys only after the typing ended; text
    typed later binds more keys without changing those of the keys still unread."""
    reader = late_reader(env)
    parts = ["宽字|中文|ab|x\n", "😀|x|😀😀|\n", 'echo "Ab $((6*7)) ~^`\\<>{}" ÿé×\n', "再来宽字😀🎉\t\n"]
    for part in parts:
        env.type_text(part, delay=5)
    want = "".join(parts)
    got = read_late(reader)
    check(got == want, "the late client read %r, typed %r" % (got, want))



def case_typed_keys_run_out(env):
    """A text with more characters outside the keymap than it has empty keycodes fails with
    that count and types nothing; what fits is typed afterwards as it should be."""
    reader = late_reader(env)
    many = "".join(chr(0x4e00 + i) for i in range(200))
    try:
        env.type_text(many)
        failed = "typed them all"
    except Failure as f:
        failed = str(f)
    check("spare " in failed, "%d characters outside the keymap: %s" % (len(many), failed))
    check(not env.keysyms & {0x1000000 + ord(c) for c in many}, "keysyms taken as bound: %r" % env.keysyms)
    env.type_text("宽字😀\n", delay=5)
    got = read_late(reader)
    check(got == "宽字😀\n", "the late client read %r after the failed text" % got)


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
