#!/usr/bin/python3
"""The control that has the keyboard is seen to have it, in the real window under a private Xvfb:
after real Tab and Shift+Tab presses, and where a dialog puts the keyboard itself, the place of
the control reached is drawn otherwise than the same place with the keyboard elsewhere, check
boxes, the dialogs' close buttons and the switches included, whatever had the keyboard before
(the terminal, clicked into; a field; nothing).

    window_ring_test.py CASE --pelko PATH --xhelper PATH

Keys and clicks are real X input (xdotool); the pixels are the X server's. The page only says
where its controls lie and which one has the keyboard (PELKO_TEST_SCRIPT, see window_test.py).
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import Failure, cases_of, run_cases, TIMEOUT, check, wait_probe  # noqa: E402
from window_input_test import Window  # noqa: E402

# Reports which control has the keyboard and where it lies, where the top dialog lies and where
# its controls are (window coordinates), and how many releases of each key the page has seen.
RING_STATE = r"""
(() => {
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  const centre = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  };
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  };
  // a control by what the user reads on it: a check box by its label, a field by its id, a
  // button by its title or text
  const name = (el) => {
    if (!el || el === document.body) return 'body';
    if (el.closest('.xterm')) return 'terminal';
    if (el.matches('input[type=checkbox]')) {
      const label = el.closest('label');
      return (label.querySelector('span span') || label).textContent.trim();
    }
    if (el.matches('input, textarea, select')) return '#' + (el.id || el.placeholder || el.tagName);
    if (el.matches('button')) return el.textContent.trim() || '[' + (el.title || el.getAttribute('aria-label')) + ']';
    if (el.matches('[role=dialog], .modal')) return 'dialog';
    return el.tagName.toLowerCase() + '.' + el.className;
  };
  // releases of keys the page has seen, by key place: the release of a key pressed tells when
  // the page has had it (a Shift pressed only to tell that would itself count, for the web
  // view, as keyboard use on the control that has the keyboard)
  const released = {};
  window.addEventListener('keyup', (e) => { released[e.code] = (released[e.code] || 0) + 1; }, true);
  let last = '';
  setInterval(() => {
    const a = document.activeElement;
    const layers = [...document.querySelectorAll('.modal, .pc-card')];
    const top = layers[layers.length - 1] || null;
    const controls = {};
    if (top) for (const c of top.querySelectorAll('button, input, select, textarea')) {
      const b = box(c);
      controls[name(c)] = [b[0] + b[2] / 2, b[1] + b[3] / 2];
    }
    const state = {
      at: name(a),
      box: a && a !== document.body ? box(a) : null,
      engineRing: !!a && a.matches(':focus-visible'),
      layer: top ? box(top) : null,
      form: !!document.querySelector('.cd-modal'),
      controls,
      // where a click gives a field the keyboard, and where it gives it nothing
      spots: {search: centre(document.querySelector('.side-search input')),
              status: centre(document.querySelector('.statusbar .st-spacer'))},
      released,
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; say('ring', state); }
  }, 100);
})();
"""

# Grabs parts of the screen on request, from one process for the whole case: a line "x y w h"
# in, a line "width height rowstride channels length" and the pixels out.
GRABBER = r"""
import sys, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
root = Gdk.get_default_root_window()
for line in sys.stdin:
    x, y, w, h = [int(v) for v in line.split()]
    pb = Gdk.pixbuf_get_from_window(root, x, y, w, h)
    data = pb.get_pixels()
    sys.stdout.buffer.write(('%d %d %d %d %d\n' % (pb.get_width(), pb.get_height(), pb.get_rowstride(),
                                                    pb.get_n_channels(), len(data))).encode())
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()
"""

PAD = 4  # a ring may lie around the control, outside its box


def grown(rect, by=PAD):
    x, y, w, h = rect
    return [x - by, y - by, w + 2 * by, h + 2 * by]


# A ring is seen: this many pixels of the place differ, each by this much in some colour (a
# shadow's edge may be drawn a step lighter or darker from one frame to the next).
SEEN_PIXELS = 20
SEEN_STEP = 48


def seen_apart(rows, others, channels):
    """Whether two grabs of one place differ as a ring does, not as drawing noise."""
    count = 0
    for row, other in zip(rows, others):
        if row == other:
            continue
        for i in range(0, len(row), channels):
            if max(abs(row[i + c] - other[i + c]) for c in range(3)) >= SEEN_STEP:
                count += 1
    return count >= SEEN_PIXELS


def meet(a, b):
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


class Shot:
    """The pixels of a part of the window (window coordinates)."""

    def __init__(self, rect, width, height, stride, channels, data):
        self.rect, self.width, self.height, self.stride, self.channels, self.data = \
            rect, width, height, stride, channels, data

    def part(self, rect, hide=None):
        """The rows of `rect` (clipped to the shot), with `hide` blanked."""
        x0, y0 = self.rect[0], self.rect[1]
        left, top = max(rect[0], x0), max(rect[1], y0)
        right = min(rect[0] + rect[2], x0 + self.width)
        bottom = min(rect[1] + rect[3], y0 + self.height)
        rows = []
        for y in range(top, bottom):
            row = bytearray(self.data[(y - y0) * self.stride + (left - x0) * self.channels:
                                      (y - y0) * self.stride + (right - x0) * self.channels])
            if hide and hide[1] <= y < hide[1] + hide[3]:
                a = max(hide[0], left) - left
                b = min(hide[0] + hide[2], right) - left
                if b > a:
                    row[a * self.channels:b * self.channels] = bytes((b - a) * self.channels)
            rows.append(bytes(row))
        return rows


class Rings:
    """A window with a connected terminal, its page probed for the keyboard's place, and the
    screen grabbed where a dialog lies."""

    def __init__(self, env):
        self.w = Window(env, probe=RING_STATE)
        self.env, self.t, self.app = env, self.w.t, self.w.app
        self.grabber = subprocess.Popen([sys.executable, "-c", GRABBER], env=env.env(),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        env.procs.append(self.grabber)
        geo = env.x("xdotool", "getwindowgeometry", "--shell", str(self.t.wid)).stdout
        g = dict(line.split("=", 1) for line in geo.split())
        self.origin = (int(g["X"]), int(g["Y"]))

    def ring(self, pred, what):
        return wait_probe(self.app, "ring", pred, what)

    def grab(self, rect):
        x, y, w, h = rect
        self.grabber.stdin.write(("%d %d %d %d\n" % (x + self.origin[0], y + self.origin[1], w, h)).encode())
        self.grabber.stdin.flush()
        head = self.grabber.stdout.readline().split()
        check(len(head) == 5, "the screen grabber answered %r" % head)
        width, height, stride, channels, length = [int(v) for v in head]
        data = self.grabber.stdout.read(length)
        return Shot(rect, width, height, stride, channels, data)

    def settled(self, rect, hide):
        """The part of the window at `rect` once it has stopped changing (a dialog rising in,
        a ring's transition) but for `hide`, where a text field's caret may blink."""
        last = None
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            shot = self.grab(rect)
            now = shot.part(rect, hide)
            if now == last:
                return shot
            last = now
            time.sleep(0.15)
        raise Failure("the window kept changing at %r" % (rect,))

    def click(self, what, name):
        at = self.ring(lambda s: name in s["controls"], "%s is there" % what)["controls"][name]
        self.t.click(int(at[0]), int(at[1]))

    def press(self, key, code="Tab"):
        """Presses `key` (whose last key lies at `code`) and waits until the page has had its
        release; returns the probe's state then."""
        had = self.ring(lambda s: True, "the page reports")["released"].get(code, 0)
        self.t.key(key)
        return self.ring(lambda s: s["released"].get(code, 0) > had, "the page has had %s" % key)

    def aside(self):
        """The pointer goes where it lights nothing up (the window's bottom left corner, on the
        dialog's mask)."""
        self.t.move(3, self.env.info(self.t.wid)["height"] - 3)

    def round(self, steps, what, start=None, collect=None):
        """From where the keyboard is (named `start`, when given), presses each key of `steps`
        (Tab, shift+Tab) with the control it must reach, and grabs the dialog each time. Each
        control's place, ring room included, must differ between the grab with the keyboard on
        it and one with the keyboard on a control far from it (or on the dialog itself). The
        controls not seen so are added to `collect` when given, else they fail the case."""
        self.aside()
        s = self.ring(lambda s: s["layer"] is not None, "%s: a dialog is open" % what)
        if start is not None:
            check(s["at"] == start, "%s: the keyboard is on %r, not on %s" % (what, s["at"], start))
        shots = [self.shoot(s)]
        for key, to in steps:
            s = self.press(key)
            check(s["at"] == to, "%s: %s took the keyboard to %r, not to %s" % (what, key, s["at"], to))
            shots.append(self.shoot(s))
        seen, missing = [], []
        for at, place, shot, engine in shots:
            if place is None or at in seen:
                continue
            seen.append(at)
            others = [(o_at, o) for o_at, o_place, o, _ in shots if o_place is None or not meet(o_place, place)]
            check(others, "%s: no grab with the keyboard away from %s" % (what, at))
            o_at, other = others[0]
            if not seen_apart(shot.part(place), other.part(place), shot.channels):
                missing.append("%s (drawn as with the keyboard on %s; the web view's own guess: %s)"
                              % (at, o_at, "ring" if engine else "none"))
        if missing:
            text = "%s: the keyboard is not seen on %s" % (what, ", ".join(missing))
            if collect is None:
                raise Failure(text)
            collect.append(text)

    def shoot(self, s):
        """The dialog grabbed with the keyboard where `s` says; the focused control's place."""
        place = grown(s["box"]) if s["box"] and s["at"] != "dialog" else None
        shot = self.settled(grown(s["layer"], 8), place)
        return s["at"], place, shot, s["engineRing"]


def to_export(r):
    """Tab from 取消 (the import side's last) round to 导出, and a space on it: the export side."""
    for key, to in (("Tab", "[关闭]"), ("Tab", "导入"), ("Tab", "导出")):
        s = r.press(key)
        check(s["at"] == to, "Tab took the keyboard to %r, not to %s" % (s["at"], to))
    r.press("space", "Space")
    r.ring(lambda s: "Marnet JSON" in s["controls"] and s["at"] == "导出", "a space on 导出 shows the export side")


def case_ring_newcomer(env):
    """A newcomer's road, in one window: the terminal clicked into, Ctrl+T, 公钥 clicked, a user
    name typed into 用户名 (clicked), Tab ×13 from 用户名 through every control of the form, round
    past 连接 to the close button ✕ and 主机地址, Shift+Tab from 主机地址 back to ✕ and 连接; Esc;
    then the import and export dialog and the update dialog of a failed check, both opened by
    clicks, Tab round each. Every control reached is seen with the keyboard: the check boxes,
    密码/公钥, the close buttons and 导入/导出 too. (A click that gave a field the keyboard is what
    the web view remembers: from then on it draws no ring of its own where the page moves the
    keyboard.)"""
    r = Rings(env)
    unseen = []
    r.t.click(*r.t.cell(40, 1))
    r.ring(lambda s: s["at"] == "terminal", "a click gives the terminal the keyboard")
    r.t.key("ctrl+t")
    r.ring(lambda s: s["form"] and s["at"] == "#f-host", "Ctrl+T opens the form, its host field with the keyboard")
    r.env.type_text("127.0.0.1", delay=30)
    r.click("the form's 公钥", "公钥")
    r.ring(lambda s: "#f-key" in s["controls"], "公钥 shows the key file's field")
    r.click("the form's user field", "#f-user")
    r.ring(lambda s: s["at"] == "#f-user", "a click gives the user field the keyboard")
    r.env.type_text("alice", delay=30)
    r.round([("Tab", "#f-group"), ("Tab", "密码"), ("Tab", "公钥"), ("Tab", "#f-key"), ("Tab", "浏览…"),
             ("Tab", "#f-phrase"), ("Tab", "#f-name"), ("Tab", "保存到会话列表"), ("Tab", "记住口令（下次免输）"),
             ("Tab", "取消"), ("Tab", "连接"), ("Tab", "[关闭（Esc）]"), ("Tab", "#f-host"),
             ("shift+Tab", "[关闭（Esc）]"), ("shift+Tab", "连接")], "the new-connection form", "#f-user", unseen)
    r.t.key("Escape")
    r.ring(lambda s: not s["form"], "Esc closes the form")

    r.w.press("the import and export button", "io")
    r.ring(lambda s: s["layer"] is not None and s["at"] == "dialog", "the import and export dialog opens")
    r.round([("Tab", "[关闭]"), ("Tab", "导入"), ("Tab", "导出"), ("Tab", "选择文件"), ("Tab", "选择文件夹"),
             ("Tab", "取消"), ("Tab", "[关闭]"), ("shift+Tab", "取消")], "导入/导出", "dialog", unseen)
    to_export(r)
    r.round([("Tab", "Marnet JSON"), ("Tab", "OpenSSH config"), ("Tab", "连同密码一起导出"), ("Tab", "取消")],
            "the export side", "导出", unseen)
    r.t.key("Escape")
    r.ring(lambda s: s["layer"] is None, "Esc closes the import and export dialog")

    r.w.press("the settings button", "settings")
    r.w.press("检查更新 in the settings panel", "checkUpdate")
    # the update source of the tests refuses at once: the check ends in its failure
    r.w.ui(lambda s: s["update"] == "error", "the update dialog shows the failed check")
    r.round([("Tab", "[关闭]"), ("Tab", "关闭"), ("Tab", "重试"), ("Tab", "[关闭]"), ("shift+Tab", "重试")],
            "检查更新失败", "dialog", unseen)
    check(not unseen, "; ".join(unseen))


def case_ring_form_from_anywhere(env):
    """The new-connection form opened with Ctrl+T from a field (the session search, clicked) and
    from nowhere (a click on the status bar): Shift+Tab from 主机地址 goes round backwards through
    ✕, 连接, 取消 and the two check boxes, each seen with the keyboard."""
    r = Rings(env)
    steps = [("shift+Tab", "[关闭（Esc）]"), ("shift+Tab", "连接"), ("shift+Tab", "取消"),
             ("shift+Tab", "记住密码（下次免输）"), ("shift+Tab", "保存到会话列表")]
    for before, spot, holder in (("a field", "search", "#搜索主机、用户名"), ("nothing", "status", "body")):
        at = r.ring(lambda s: s["spots"][spot] is not None, "the place to click for %s is drawn" % before)
        r.t.click(*at["spots"][spot])
        r.ring(lambda s: s["at"] == holder, "a click there leaves the keyboard on %s" % before)
        r.t.key("ctrl+t")
        r.ring(lambda s: s["form"] and s["at"] == "#f-host", "Ctrl+T from %s opens the form" % before)
        r.round(steps, "the form opened from %s" % before, start="#f-host")
        r.t.key("Escape")
        r.ring(lambda s: not s["form"], "Esc closes the form")


def case_ring_import_export(env):
    """The import and export dialog opened by a click, over a terminal clicked into: on its export
    side Tab goes round `Marnet JSON`/`OpenSSH config`, 连同密码一起导出 and the foot's buttons, each
    seen with the keyboard."""
    r = Rings(env)
    r.t.click(*r.t.cell(40, 1))
    r.ring(lambda s: s["at"] == "terminal", "a click gives the terminal the keyboard")
    r.w.press("the import and export button", "io")
    r.ring(lambda s: s["layer"] is not None and s["at"] == "dialog", "the dialog opens with the keyboard")
    r.press("shift+Tab")
    to_export(r)
    r.round([("Tab", "Marnet JSON"), ("Tab", "OpenSSH config"), ("Tab", "连同密码一起导出"), ("Tab", "取消"),
             ("Tab", "[关闭]"), ("shift+Tab", "取消"), ("shift+Tab", "连同密码一起导出")], "the export side", "导出")

if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
