#!/usr/bin/python3
"""Window cases about what the window shows of the server (see window_test.py for the set-up).

    window_shown_test.py CASE --pelko PATH --xhelper PATH
"""
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import cases_of, fixture_key, key_tab_start, run_cases, start_sshd, check, wait_probe  # noqa: E402

# Lines a server can print whose text the bidirectional algorithm would reorder if a row
# were laid out as text: printf's octal escapes of their UTF-8 bytes, and how each starts.
ROWS = [
    # "invoice_" U+202E "fdp.exe": an override that makes the name read invoice_exe.pdf
    ("invoice_\\342\\200\\256fdp.exe", "invoice_"),
    # an override in each cell of a run of letters
    ("run_a\\342\\200\\256b\\342\\200\\256c\\342\\200\\256d_end", "run_"),
    # an embedding (U+202B … U+202C) and a right-to-left mark (U+200F)
    ("rle_\\342\\200\\253ab cd\\342\\200\\254_rlm\\342\\200\\217.end", "rle_"),
    # an isolate (U+2067 … U+2069), which takes a cell of its own
    ("rli_\\342\\201\\247ab cd\\342\\201\\251_tail", "rli_"),
    # right-to-left letters: Hebrew (alef, bet, gimel), and Arabic (beh, teh, theh), which the
    # monospace font draws a cell wide, so that they are drawn as one piece of text
    ("heb_\\327\\220\\327\\221\\327\\222 xyz", "heb_"),
    ("ara_\\330\\250\\330\\252\\330\\253 xyz", "ara_"),
]

# Connects one tab (key login), prints the rows above once its prompt shows, then reports,
# every 200 ms, for each row: the visible characters as the terminal drew them, each with the
# column its left edge lies in (left to right, measured on the drawn text), and the cells the
# buffer holds. A row drawn in the order of its cells gives the same list twice.
TAB = key_tab_start() + r"""
  const term = h.term;
  say('ready', {renderer: window.__termProbes.get(tab.id).renderer()});
  const rows = %(rows)s;
  h.send(rows.map(([p]) => "printf '" + p + "\\n'").join('; ') + '\r');
  const format = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
  const measure = (start) => {
    const b = term.buffer.active;
    for (let y = b.length - 1; y >= 0; y--) {
      const line = b.getLine(y);
      if (!line.translateToString(true).startsWith(start)) continue;
      const held = [];
      for (let x = 0; x < term.cols; x++) {
        const chars = (line.getCell(x)?.getChars() ?? '').replace(format, '');
        if (chars && chars !== ' ') held.push([chars, x]);
      }
      const row = term.element.querySelectorAll('.xterm-rows > div')[y - b.viewportY];
      if (!row) return null;
      const screen = term.element.querySelector('.xterm-screen').getBoundingClientRect();
      const cw = screen.width / term.cols;
      const drawn = [];
      const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        for (let i = 0; i < n.data.length; i++) {
          const c = n.data[i];
          if (c === ' ' || c === '\u00a0') continue;
          const r = document.createRange();
          r.setStart(n, i);
          r.setEnd(n, i + 1);
          const box = r.getBoundingClientRect();
          if (box.width < 0.5) continue; // draws nothing
          drawn.push([c, Math.floor((box.left - screen.left + 0.5) / cw), box.left]);
        }
      }
      drawn.sort((p, q) => p[2] - q[2]);
      return {drawn: drawn.map(([c, col]) => [c, col]), held};
    }
    return null;
  };
  setInterval(() => {
    const out = {};
    for (const [, start] of rows) out[start] = measure(start);
    say('rows', out);
  }, 200);
})();
"""


def case_bidi_rows(env):
    """A row of the terminal is drawn in the order of its cells, as a terminal draws it,
    whatever bidirectional text the server prints: an override (U+202E) in a name, an
    embedding, a mark or right-to-left letters reorder nothing. Measured on the glyphs the
    web view laid out in the rows of the standard renderer (the window without a GPU)."""
    server_dir = tempfile.mkdtemp(prefix="pelko-window-sshd-")
    try:
        port = start_sshd(env, server_dir)
        app = env.start(script=TAB % {"port": port, "key": json.dumps(fixture_key()), "rows": json.dumps(ROWS)})
        env.wait_window()
        ready = json.loads(app.wait_for(r"PROBE ready (\{.*\})").group(1))
        if ready["renderer"] != "dom":
            print("the GPU renderer draws cell by cell here: no rows drawn as text to check")
            return
        in_order = lambda v: all(r is not None and r["drawn"] and r["drawn"] == r["held"] for r in v.values())
        wait_probe(app, "rows", in_order, "rows drawn out of the order of their cells")
        check(app.p.poll() is None, "program still runs")
    finally:
        shutil.rmtree(server_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
