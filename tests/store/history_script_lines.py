#!/usr/bin/env python3
"""The history filter's table of ordinary lines: the shell scripts under the folders named
(/usr and /etc by default) split into simple commands, one a line, written to standard output.

    python3 tests/store/history_script_lines.py > tests/store/history_script_lines.txt

Left out: lines holding one of the filter words (refused by those alone) and those giving
openssl a password (pass:..), the one secret form the scripts of a Debian 12 machine hold.
Kept: every line that names a program or a word the filter has a rule about, or a program
that runs another or takes text, and every seventh of the others, so that the table stays a
few hundred kB."""
import os, sys, re

KEYWORDS = {"then", "else", "fi", "do", "done", "esac", "{", "}", ";;", "elif", "in", "(", ")", "!"}
LEAD = ("if ", "elif ", "while ", "until ", "then ", "else ", "do ", "! ", "{ ", "time ")

def is_script(path):
    try:
        with open(path, "rb") as f:
            head = f.read(128)
    except OSError:
        return False
    if b"\0" in head:
        return False
    first = head.split(b"\n", 1)[0]
    if path.endswith((".sh", ".bash")) or "/bash-completion/completions/" in path or "/profile.d/" in path:
        return True
    return first.startswith(b"#!") and re.search(rb"\b(sh|bash|dash)\b", first) is not None

def logical_lines(text):
    buf = ""
    for line in text.split("\n"):
        if line.endswith("\\"):
            buf += line[:-1] + " "
            continue
        yield buf + line
        buf = ""

def split_simple(line):
    """Split at ; && || | outside quotes; returns pieces."""
    out, cur, q, i = [], "", None, 0
    while i < len(line):
        c = line[i]
        if q:
            cur += c
            if c == "\\" and q == '"' and i + 1 < len(line):
                cur += line[i + 1]; i += 2; continue
            if c == q:
                q = None
        elif c == "\\" and i + 1 < len(line):
            cur += line[i:i + 2]; i += 2; continue
        elif c in "'\"":
            q = c; cur += c
        elif c == "#" and (not cur or cur[-1] in " \t"):
            break
        elif c in ";|&" and not (c == "&" and (cur.endswith(">") or cur.endswith("<") or line[i + 1:i + 2] == ">")):
            out.append(cur); cur = ""
            while i + 1 < len(line) and line[i + 1] in ";|&":
                i += 1
        else:
            cur += c
        i += 1
    if q:
        return []  # a quote that runs over lines: not one command
    out.append(cur)
    return out

def clean(cmd):
    cmd = cmd.strip()
    # a case label in front of the command: -*) cmd, *egrep) cmd
    cmd = re.sub(r"^\(?[^\s()'\"]+\)\s+", "", cmd)
    changed = True
    while changed:
        changed = False
        for lead in LEAD:
            if cmd.startswith(lead):
                cmd = cmd[len(lead):].strip(); changed = True
    return cmd

seen, order = set(), []
roots = sys.argv[1:] or ["/usr", "/etc"]
for root in roots:
    for d, dirs, files in os.walk(root):
        dirs.sort()
        if d.startswith(("/usr/share/doc", "/usr/src", "/proc", "/sys")):
            continue
        for name in sorted(files):
            path = os.path.join(d, name)
            if os.path.islink(path) or not os.path.isfile(path) or not is_script(path):
                continue
            try:
                text = open(path, encoding="utf-8").read()
            except (OSError, UnicodeDecodeError):
                continue
            for line in logical_lines(text):
                s = line.strip()
                if not s or s.startswith("#") or "<<" in s:
                    continue
                for piece in split_simple(s):
                    cmd = clean(piece)
                    if not cmd or cmd in KEYWORDS or cmd.endswith("()") or re.fullmatch(r"[\w.*|-]+\)", cmd):
                        continue
                    if len(cmd) < 3 or len(cmd) > 300 or cmd in seen:
                        continue
                    seen.add(cmd); order.append(cmd)
FILTER_WORDS = ["password", "passwd", "mysql -p", "mysql -u", "token=", "secret", "api_key", "apikey",
                "access_key", "private_key", "begin rsa", "begin openssh", "auth-token", "authorization:"]
NAMED = re.compile(r"sshpass|curl|mysql|mariadb|mongo|redis|\bzip|unzip|smbclient|ldap|openssl|gpg|vault|7z|sqlcmd|"
                   r"ssh-keygen|lftp|sudo|identified|pwd|\.auth|docker|podman|\bnet |rpcclient|\baz |\bssh\b|\benv\b|"
                   r"\bfind\b|\bgit\b|\bsed\b|grep|echo|printf", re.I)
others = 0
for c in order:
    if any(w in c.lower() for w in FILTER_WORDS) or "pass:" in c or len(c) > 200:
        continue
    # the xdg scripts' help text, which names freedesktop's documents, is prose, not commands
    if "pecification" in c:
        continue
    if not NAMED.search(c):
        others += 1
        if others % 7 != 1:
            continue
    print(c)
