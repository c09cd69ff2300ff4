#!/usr/bin/python3
"""The window's terminal under a flood of output, under a private Xvfb and D-Bus.

    window_flood_test.py CASE --pelko PATH --xhelper PATH

Uses the environment and helpers of window_test.py. The page is driven by a test script
(PELKO_TEST_SCRIPT) that opens the tabs, starts the commands and reports what it sees with
time stamps (PROBE lines); keys are pressed for real through the X server (XTest), so a
keystroke takes the whole way a user's does: X, GTK, WebKit, the page, the back end, the
server and back. bench/window_flood.py runs the same scenarios for figures.
"""
import ctypes
import json
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import window_test  # noqa: E402
from window_test import Env, Failure, check, start_sshd, TIMEOUT  # noqa: E402,F401

PASSWORD = os.environ.get("PELKO_FIXTURE_PASSWORD", "pelko-test-password")

# Opens the tabs a scenario needs, waits for their prompts and runs it:
#  flood: tabs "idle", "loop" (a shell loop that prints nothing) and "flood" in front (or
#         behind, cfg.behind), `cat` of cfg.file; reports when its last line is drawn.
#  echo:  the flood runs in a tab behind; the tab in view reports each echo of a typed key.
#  ctrlc: the flood runs in the tab in view; reports when the prompt is back after Ctrl+C.
FLOOD_PAGE = r"""
(async () => {
  const cfg = %(cfg)s;
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  if (cfg.profile && cfg.mode === 'echo') {
    // times the tasks run through message channels: the pieces of hidden tabs' output, and
    // the page's own scheduler (which uses them too)
    const d = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
    if (d && d.set) {
      Object.defineProperty(MessagePort.prototype, 'onmessage', {configurable: true, get: d.get, set(fn) {
        d.set.call(this, fn && function (e) {
          const s = performance.timeOrigin + performance.now();
          try { return fn.call(this, e); } finally { if (window.__taskSpan) window.__taskSpan('channel task', s); }
        });
      }});
    }
  }
  while (!window.__shell || !window.__termHandles) await sleep(50);
  const shell = window.__shell;
  const row = (h, dy) => {
    const b = h.term.buffer.active;
    const l = b.getLine(b.baseY + b.cursorY + dy);
    return l ? l.translateToString(true) : '';
  };
  const open = async (title) => {
    const before = new Set(shell.getState().tabs.map((t) => t.id));
    shell.getState().connect({title, host: '127.0.0.1', port: cfg.port, user: cfg.user,
                              auth: {kind: 'password', password: cfg.password}});
    let tab;
    while (!(tab = shell.getState().tabs.find((t) => !before.has(t.id)))) await sleep(50);
    let h, n = 0;
    while (!(h = window.__termHandles.get(tab.id)) || !h.term || !/\$ *$/.test(row(h, 0))) {
      if (++n >= 100 && !(n = 0) && h && h.term) say('waiting', row(h, 0));
      await sleep(50);
    }
    return {id: tab.id, h};
  };
  // what follows the prompt on the cursor's line
  const typed = (h) => { const t = row(h, 0); const i = t.lastIndexOf('$ '); return i < 0 ? null : t.slice(i + 2); };
  {
    const gl = document.createElement('canvas').getContext('webgl2');
    const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
    say('gl', gl ? [gl.getParameter(gl.RENDERER), info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : null] : null);
  }
  say('engine', {fromBase64: typeof Uint8Array.fromBase64 === 'function'});
  if (cfg.plain) { while (!window.__ui) await sleep(50); window.__ui.setState({highlight: false}); }
  if (cfg.nogl) {
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return kind === 'webgl2' || kind === 'webgl' ? null : get.call(this, kind, ...rest);
    };
  }
  if (cfg.monitor) {
    // once a second: events and bytes that came in, time spent handing them on, the
    // event loop's lag, and what waits in the flood tab's widget
    const inner = window.__pelkoEvent;
    let events = 0, bytes = 0, busy = 0, lag = 0, tick = performance.now();
    window.__pelkoEvent = (n, p) => {
      const t = performance.now();
      inner(n, p);
      busy += performance.now() - t;
      events++;
      if (p && p.bytes) bytes += p.bytes.length * 3 / 4;
    };
    const beat = () => { const now = performance.now(); lag = Math.max(lag, now - tick - 50); tick = now; setTimeout(beat, 50); };
    setTimeout(beat, 50);
    setInterval(() => {
      const f = tabs.flood && tabs.flood.h.term._core;
      const wb = f && f._writeBuffer;
      say('monitor', {events, kib: Math.round(bytes / 1024), busy: Math.round(busy), lag: Math.round(lag),
                      pending: wb ? wb._pendingData : null,
                      heap: performance.memory ? performance.memory.usedJSHeapSize : null});
      events = 0; bytes = 0; busy = 0; lag = 0;
    }, 1000);
  }
  if (cfg.micro) {
    // what the engine's decoders and JSON reader cost here, in ms per MiB of output (64 KiB
    // events; jsonBatch4 reads four of them handed in together, per MiB of the four)
    const N = 200, raw = new Uint8Array(65536);
    for (let i = 0; i < raw.length; i++) raw[i] = 65 + (i %% 26);
    let b = ''; for (let i = 0; i < raw.length; i += 8192) b += String.fromCharCode(...raw.subarray(i, i + 8192));
    const b64 = btoa(b);
    const ev = JSON.stringify({type: 'data', id: 'x', seq: 1, bytes: b64});
    const batch = '[' + Array(4).fill('["session_event",' + ev + ']').join(',') + ']';
    const r = {};
    const time = (k, f) => { for (let i = 0; i < 20; i++) f(); const t = performance.now(); for (let i = 0; i < N; i++) f(); r[k] = +((performance.now() - t) / N * 16).toFixed(2); };
    time('fromBase64', () => Uint8Array.fromBase64(b64));
    const td = new TextDecoder();
    time('utf8', () => td.decode(raw, {stream: true}));
    time('jsonEvent', () => JSON.parse(ev));
    time('jsonBatch4', () => JSON.parse(batch) && 0);
    r.jsonBatch4 = +(r.jsonBatch4 / 4).toFixed(2);
    time('atob', () => atob(b64));
    say('micro', r);
  }
  const tabs = {};
  for (const name of cfg.tabs) tabs[name] = await open(name);
  say('size', {cols: tabs[cfg.tabs[0]].h.term.cols, rows: tabs[cfg.tabs[0]].h.term.rows});
  say('renderer', window.__termProbes.get(tabs[cfg.tabs[0]].id).renderer());
  if (tabs.loop) tabs.loop.h.send('while :; do read l < /dev/null; sleep 1; done\r');
  const flood = tabs.flood;
  // for measuring what the flood tab's scrollback costs: a shorter one
  if (cfg.scrollback !== undefined) flood.h.term.options.scrollback = cfg.scrollback;
  // for measuring what the widget costs: the flood tab's output is taken as parsed at once,
  // and the flood is done once its last byte has come in
  // for measuring what drawing the rows costs: the flood tab's rows, drawn cfg.renders times
  if (cfg.renders) {
    for (let i = 0; i < 40; i++) flood.h.term.write('\x1b[38;5;180m' + String(i).padStart(8, '0') + '\x1b[0m request served from worker cache\r\n');
    await new Promise((r) => flood.h.term.write('', r));
    const rs = flood.h.term._core._renderService;
    const t = performance.now();
    for (let i = 0; i < cfg.renders; i++) rs._renderRows(0, flood.h.term.rows - 1);
    say('renders', {n: cfg.renders, ms: Math.round(performance.now() - t)});
  }
  if (cfg.sink) flood.h.term.write = (data, cb) => { if (cb) cb(); };
  if (cfg.renderEvery) {
    // the flood tab's widget draws its rows at most once per cfg.renderEvery ms (to see what
    // the web view's drawing costs per frame)
    const d = flood.h.term._core._renderService._renderDebouncer;
    const refresh = d.refresh.bind(d);
    let last = 0, timer = 0, lo = 0, hi = 0, count = 0;
    d.refresh = (start, end, n) => {
      const now = performance.now();
      start = start === undefined ? 0 : start;
      end = end === undefined ? n - 1 : end;
      if (!timer && now - last >= cfg.renderEvery) { last = now; return refresh(start, end, n); }
      lo = timer ? Math.min(lo, start) : start;
      hi = timer ? Math.max(hi, end) : end;
      count = n;
      if (!timer) timer = setTimeout(() => { timer = 0; last = performance.now(); refresh(lo, hi, count); },
                                     Math.max(0, cfg.renderEvery - (now - last)));
    };
  }
  // What the page holds of the flood: the bytes of its data events that came in, less those
  // its widget has parsed (every line of the file is 100 bytes and begins with its number).
  let received = 0, heldMax = 0, lastLine = -1;
  const arrived = {first: 0, mib: 0, half: 0, last: 0};
  {
    const inner = window.__pelkoEvent;
    window.__pelkoEvent = (n, p) => {
      // the size of the Base64 text's bytes, without decoding it a second time
      if (n === 'session_event' && p && p.id === flood.id && p.type === 'data') {
        const b = p.bytes;
        received += b.length / 4 * 3 - (b.endsWith('==') ? 2 : b.endsWith('=') ? 1 : 0);
        const now = Date.now();
        if (!arrived.first) arrived.first = now;
        arrived.last = now;
        // when the first MiB and the first half of the flood had come in
        if (!arrived.mib && received >= (1 << 20)) arrived.mib = now;
        if (!arrived.half && cfg.size && received >= cfg.size / 2) arrived.half = now;
        if (cfg.sink && cfg.size && received >= cfg.size && arrived.t0) say('flood-done', {ms: now - arrived.t0});
      }
      inner(n, p);
    };
    let at = 0;
    flood.h.term.onWriteParsed(() => {
      const now = performance.now();
      if (now - at < 20) return;
      at = now;
      for (let dy = 0; dy >= -2; dy--) {
        const m = /^(\d{8}) /.exec(row(flood.h, dy));
        if (m && (dy < 0 || row(flood.h, dy).length >= 99)) { lastLine = Number(m[1]); break; }
      }
      if (lastLine >= 0) heldMax = Math.max(heldMax, received - (lastLine + 1) * 100);
    });
    setInterval(() => { if (lastLine >= 0) say('held', {max: heldMax, received, lines: lastLine + 1}); }, 500);
  }
  let prof = null;
  if (cfg.profile) {
    // Where the flood tab's time goes, summed over the flood and reported every second as
    // milliseconds: `json` reading events' JSON (all tabs), `deliver` a data event handed to
    // the page (Base64 decoding, the text
    // decoder, the highlighter, queueing into the widget), `b64` and `utf8` the engine's
    // Base64 and UTF-8 decoding (all tabs), `write` the part of it spent in
    // the widget's write, `parse` the widget parsing, `render` its renderer building rows,
    // `layout` style and layout of those rows (forced right after, cfg.layout only), `sync`
    // the scroll area following the buffer (as asked for while parsing); `frames` animation frames and the longest gap
    // between two, `starved` how long the widget had parsed everything and waited for more;
    // the page's other time is what remains of the wall clock.
    const core = flood.h.term._core;
    const acc = {json: 0, deliver: 0, b64: 0, utf8: 0, write: 0, parse: 0, render: 0, layout: 0, sync: 0, frames: 0, gap: 0, events: 0, starved: 0};
    const timed = (obj, name, key) => {
      const f = obj[name];
      obj[name] = function (...a) {
        const t = performance.now();
        try { return f.apply(this, a); } finally { acc[key] += performance.now() - t; }
      };
    };
    const inner = window.__pelkoEvent;
    let emptyAt = 0;
    flood.h.term.onWriteParsed(() => { if (core._writeBuffer._pendingData === 0 && !emptyAt) emptyAt = performance.now(); });
    window.__pelkoEvent = (n, p) => {
      if (!(n === 'session_event' && p && p.id === flood.id && p.type === 'data')) return inner(n, p);
      const t = performance.now();
      if (emptyAt) { acc.starved += t - emptyAt; emptyAt = 0; }
      inner(n, p);
      acc.deliver += performance.now() - t;
      acc.events++;
    };
    timed(flood.h.term, 'write', 'write');
    if (Uint8Array.fromBase64) timed(Uint8Array, 'fromBase64', 'b64');
    timed(TextDecoder.prototype, 'decode', 'utf8');
    timed(JSON, 'parse', 'json');
    timed(core._writeBuffer, '_action', 'parse');
    timed(core._renderService, '_renderRows', 'render');
    if (core._viewport) timed(core._viewport, '_sync', 'sync');
    if (cfg.layout) {
      const f = core._renderService._renderRows;
      core._renderService._renderRows = function (...a) {
        f.apply(this, a);
        const t = performance.now();
        void core.screenElement.getBoundingClientRect().height;
        void document.body.offsetHeight;
        acc.layout += performance.now() - t;
      };
    }
    let last = 0;
    const tick = (now) => {
      if (last) acc.gap = Math.max(acc.gap, now - last);
      last = now;
      acc.frames++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    let t0 = performance.now();
    const report = () => {
      const r = {wall: Math.round(performance.now() - t0)};
      for (const k in acc) r[k] = Math.round(acc[k]);
      say('prof', r);
    };
    prof = {report, reset: () => { for (const k in acc) acc[k] = 0; t0 = performance.now(); }};
    setInterval(report, 1000);
  }
  await sleep(300);
  say('idle', true);
  await sleep(1000);  // the harness takes its idle figures meanwhile
  if (cfg.mode === 'flood') {
    if (cfg.behind) shell.getState().setActive(tabs.idle.id);
    else shell.getState().setActive(flood.id);
    await frame();
    if (cfg.warm) {
      // a first flood of cfg.warm bytes of the same file, drawn to its end before the one
      // that is timed (the page's code then runs warm, its scrollback full)
      flood.h.send('head -c ' + cfg.warm + ' ' + cfg.file + '; echo; echo WARM-$((6*7))\r');
      while (row(flood.h, -1) !== 'WARM-42' && row(flood.h, 0) !== 'WARM-42') await sleep(20);
      await sleep(300);
    }
    if (prof) prof.reset();
    if (cfg.trace) {
      // for cfg.trace ms of the flood: who rebuilds the flood widget's rows (the renderer's
      // entry points, and a stack of each caller of its row drawing from outside a frame's render)
      const core = flood.h.term._core, rs = core._renderService, r = rs._renderer.value;
      const n = {};
      const stacks = {};
      let inFrame = false;
      const count = (obj, name, key, wrap) => {
        const f = obj[name];
        if (typeof f !== 'function') return;
        obj[name] = function (...a) { n[key] = (n[key] || 0) + 1; return wrap ? wrap(() => f.apply(this, a)) : f.apply(this, a); };
      };
      count(rs._renderDebouncer, 'refresh', 'debouncer.refresh');
      count(rs, '_renderRows', 'service._renderRows', (go) => { inFrame = true; try { return go(); } finally { inFrame = false; } });
      count(r, 'renderRows', 'renderer.renderRows', (go) => {
        if (!inFrame) { const s = (new Error().stack || '').split('\n').slice(1, 6).join(' < '); stacks[s] = (stacks[s] || 0) + 1; }
        return go();
      });
      for (const m of ['handleBlur', 'handleFocus', 'handleSelectionChanged', 'clear', 'handleResize', '_setCellUnderline'])
        count(r, m, 'renderer.' + m);
      let mut = 0;
      const rows = core.screenElement.querySelector('.xterm-rows');
      const mo = new MutationObserver((ms) => { mut += ms.length; });
      mo.observe(rows, {subtree: true, childList: true});
      let frames = 0; let on = true;
      const tick = () => { frames++; if (on) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      setTimeout(() => { on = false; mo.disconnect(); say('trace', {ms: cfg.trace, frames, mutations: mut, calls: n, stacks}); }, cfg.trace);
    }
    const t0 = Date.now();
    received = 0;
    Object.assign(arrived, {first: 0, mib: 0, half: 0, last: 0, t0});
    let done = false;
    if (cfg.sink) {
      // the flood tab's output is taken off before the page's own handling: what the events'
      // hand-over to the page costs alone (acknowledged as the pane would, every 32 KiB)
      const inner = window.__pelkoEvent;
      const host = window.webkit.messageHandlers.pelko;
      let got = 0, since = 0;
      window.__pelkoEvent = (n, p) => {
        if (!(n === 'session_event' && p && p.id === flood.id && p.type === 'data')) return inner(n, p);
        const b = p.bytes;
        if (cfg.sink === 'decode') Uint8Array.fromBase64(b);
        got += b.length / 4 * 3; since += b.length / 4 * 3;
        if (since >= 32768) { since = 0; host.postMessage({cmd: 'session_ack', args: {id: flood.id, seq: p.seq}}); }
        if (got >= cfg.size && !done) {
          done = true;
          const ms = Date.now() - t0;
          say('flood-done', {ms, first: null, mib: null, half: null, last: ms, parsed: ms});
        }
      };
    }
    flood.h.term.onWriteParsed(() => {
      if (done || (row(flood.h, -1) !== 'END-42' && row(flood.h, 0) !== 'END-42')) return;
      done = true;
      const parsed = Date.now() - t0;
      frame().then(() => {
        if (prof) prof.report();
        // with the times (from the command) when its output began, its first MiB and its
        // first half had come in, and when its last event came
        const at = (t) => (t ? t - t0 : null);
        say('flood-done', {ms: Date.now() - t0, parsed, first: at(arrived.first), mib: at(arrived.mib),
                           half: at(arrived.half), last: at(arrived.last)});
      });
    });
    flood.h.send('cat ' + cfg.file + '; echo; echo END-$((6*7))\r');
  } else if (cfg.mode === 'echo') {
    flood.h.send('for i in $(seq ' + cfg.repeat + '); do cat ' + cfg.file + '; done; echo END-$((6*7))\r');
    const echo = tabs.echo;
    shell.getState().setActive(echo.id);
    await frame();
    let last = 0;
    // with cfg.profile, each echo also carries, on the clock of Date.now() in milliseconds
    // with fractions: when its key reached the page (key), when the echo's event came in
    // (arrive), was written into the widget (write) and parsed (parsed)
    let marks = {};
    const now = () => performance.timeOrigin + performance.now();
    if (cfg.profile) {
      say('echo-id', echo.id);
      // the page's long stretches of work (4 ms or more) by kind: a flood event handed to the
      // page, a message-channel task (above), the flood widget parsing, and gaps between
      // animation frames (whatever held the thread)
      const spans = [];
      const span = (kind, s) => { const d = now() - s; if (d >= 4) spans.push([kind, Math.round(s * 10) / 10, Math.round(d * 10) / 10]); };
      window.__taskSpan = span;
      const outer = window.__pelkoEvent;
      window.__pelkoEvent = (n, p) => { const s = now(); try { outer(n, p); } finally { span(p && p.id === flood.id ? 'flood event' : 'event', s); } };
      const wb = flood.h.term._core._writeBuffer;
      const parse = wb._innerWrite;
      wb._innerWrite = function (...a) { const s = now(); try { return parse.apply(this, a); } finally { span('flood parse', s); } };
      let lastFrame = 0;
      const beat = () => { const t = now(); if (lastFrame && t - lastFrame >= 25) spans.push(['frame gap', Math.round(lastFrame * 10) / 10, Math.round((t - lastFrame) * 10) / 10]); lastFrame = t; requestAnimationFrame(beat); };
      requestAnimationFrame(beat);
      setInterval(() => { if (spans.length) say('spans', spans.splice(0)); }, 250);
      document.addEventListener('keydown', () => { marks = {key: now()}; }, true);
      const inner = window.__pelkoEvent;
      window.__pelkoEvent = (n, p) => {
        if (n === 'session_event' && p && p.id === echo.id && p.type === 'data' && !marks.arrive) marks.arrive = now();
        inner(n, p);
      };
      const write = echo.h.term.write;
      echo.h.term.write = function (...a) {
        if (marks.arrive && !marks.write) marks.write = now();
        return write.apply(this, a);
      };
    }
    echo.h.term.onWriteParsed(() => {
      const t = typed(echo.h);
      const n = t === null ? 0 : t.length;
      if (n === last) return;
      last = n;
      const m = Object.assign({parsed: now()}, marks);
      frame().then(() => say('echo', Object.assign({n, t: now()}, m)));
    });
    // the flood is on its way before the first key (cfg.repeat 0: no flood, the first tab idle)
    let seen = 0;
    const sub = flood.h.term.onWriteParsed(() => { seen++; });
    while (cfg.repeat && seen < 20) await sleep(20);
    sub.dispose();
    echo.h.focus();
    while (document.activeElement !== echo.h.term.textarea) await sleep(20);
    say('echo-ready', true);
  } else if (cfg.mode === 'ctrlc') {
    let armed = false, parsedSince = 0;
    flood.h.term.onWriteParsed(() => {
      if (!armed) { if (++parsedSince === 20) { armed = true; say('flooding', Date.now()); } return; }
      if (/\$ *$/.test(row(flood.h, 0))) {
        armed = false;
        if (after) say('ctrlc-prof', Object.assign({parsed: Date.now()}, after));
        frame().then(() => say('prompt', Date.now()));
      }
    });
    // with cfg.profile: what the widget had not parsed when Ctrl+C came, and the output that
    // came in after it (bytes, and when its last event arrived)
    let after = null;
    if (cfg.profile) {
      document.addEventListener('keydown', () => {
        after = {key: Date.now(), unparsed: flood.h.term._core._writeBuffer._pendingData, bytes: 0, last: 0};
      }, true);
      const inner = window.__pelkoEvent;
      window.__pelkoEvent = (n, p) => {
        if (after && n === 'session_event' && p && p.id === flood.id && p.type === 'data') {
          after.bytes += p.bytes.length * 3 / 4;
          after.last = Date.now();
        }
        inner(n, p);
      };
    }
    flood.h.focus();
    while (document.activeElement !== flood.h.term.textarea) await sleep(20);
    flood.h.send('cat ' + cfg.file + '\r');
  }
})();
"""


class Keys:
    """Presses keys through the X server's test extension, with the time of each press."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.xt = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xt.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x.XOpenDisplay(display.encode())
        check(self.d, "no X display " + display)

    def code(self, name):
        return self.x.XKeysymToKeycode(self.d, self.x.XStringToKeysym(name.encode()))

    def press(self, *names):
        """Presses the keys in order and lets them go in reverse; returns the time of the press."""
        codes = [self.code(n) for n in names]
        for c in codes:
            self.xt.XTestFakeKeyEvent(self.d, c, 1, 0)
        for c in reversed(codes):
            self.xt.XTestFakeKeyEvent(self.d, c, 0, 0)
        t = time.time()
        self.x.XFlush(self.d)
        return t

    def close(self):
        self.x.XCloseDisplay(self.d)


def write_flood_file(path, size, shape="log"):
    """`size` bytes of log-like lines of 100 characters (an 8-digit number and words) or one
    long line without a line break."""
    words = ("request served from worker cache upstream retry timeout session user order "
             "queue batch index shard replica commit").split()
    with open(path, "w") as f:
        written, n, chunk = 0, 0, []
        while written < size:
            if shape == "log":
                body = "%08d " % n
                i = n
                while len(body) < 99:
                    body += words[i % len(words)] + " "
                    i = i * 7 + 3
                line = body[:99] + "\n"
            else:
                line = "%08d " % n + " ".join(words)[: 90] + " "
            chunk.append(line)
            written += len(line)
            n += 1
            if len(chunk) >= 4096:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))
    os.chmod(path, 0o644)
    return path


def web_process(pid):
    """The pid of the WebKit web process under `pid`, or None."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % name).read()
            comm = stat[stat.index("(") + 1: stat.rindex(")")]
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        if ppid == pid and comm.startswith("WebKitWebProc"):
            return int(name)
    return None


def rss(pid):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


class Peak(threading.Thread):
    """The highest resident size of a process, sampled every 50 ms until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.stopped = pid, 0, threading.Event()
        self.start()

    def run(self):
        while not self.stopped.is_set():
            self.peak = max(self.peak, rss(self.pid))
            time.sleep(0.05)

    def stop(self):
        self.stopped.set()
        self.join()
        return self.peak


class Probes:
    """The PROBE lines of a running window, read as its output grows. The window's test log
    also carries every event it sends to the page (a flood's whole output, in Base64), so
    reading its files whole at every look would cost more than the flood itself."""

    def __init__(self, app):
        self.app, self.offsets, self.lines, self.partial = app, {}, [], {}

    def update(self):
        for path in (self.app.out_path, self.app.err_path):
            with open(path, "rb") as f:
                f.seek(self.offsets.get(path, 0))
                chunk = f.read()
                self.offsets[path] = f.tell()
            text = self.partial.get(path, b"") + chunk
            cut = text.rfind(b"\n") + 1
            self.partial[path] = text[cut:]
            for line in text[:cut].split(b"\n"):
                i = line.find(b"PROBE ")
                if i >= 0:
                    self.lines.append(line[i + 6:].decode("utf-8", "replace"))

    def get(self, key):
        self.update()
        out = []
        for line in self.lines:
            k, _, v = line.partition(" ")
            if k == key:
                out.append(json.loads(v))
        return out

    def wait(self, key, pred=lambda v: True, what=None, timeout=TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = [v for v in self.get(key) if pred(v)]
            if found:
                return found[0]
            if self.app.p.poll() is not None:
                break
            time.sleep(0.02)
        raise Failure("%s (last %s: %r)" % (what or key, key, (self.get(key) or [None])[-1]))


def probes(app, key):
    return app.probes.get(key)


def start_scenario(env, port, cfg, name="pelko", log="app=info"):
    """Starts the window on a scenario; returns (app, web process pid, idle size) once its
    tabs are open and idle, just before the scenario starts."""
    cfg = dict(cfg, port=port, user="pelko-pw", password=PASSWORD)
    app = env.start(name=name, script=FLOOD_PAGE % {"cfg": json.dumps(cfg)}, PELKO_LOG=log)
    app.probes = Probes(app)
    app.probes.wait("idle", timeout=TIMEOUT * 2)
    web = web_process(app.p.pid)
    check(web, "the window's web process is found")
    return app, web, rss(web)


def case_flood_echo(env):
    """A flood of a few MiB in a tab out of view while keys are typed into the tab in view:
    every key's echo is drawn while the flood runs, and the page never holds more than a
    bounded part of the flood (the back end is held back from the start of the flood, not
    once the page has drawn its first batch)."""
    import shutil
    import tempfile
    server_dir = tempfile.mkdtemp(prefix="pelko-window-sshd-")
    shm = tempfile.mkdtemp(prefix="pelko-flood-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.chmod(shm, 0o755)
    try:
        port = start_sshd(env, server_dir)
        size = 6 << 20
        path = write_flood_file(os.path.join(shm, "flood.log"), size)
        app, _, _ = start_scenario(env, port, {"mode": "echo", "tabs": ["flood", "echo"], "file": path,
                                               "repeat": 1})
        app.probes.wait("echo-ready")
        keys = Keys(env.display)
        try:
            for n in range(1, 9):
                keys.press("x")
                app.probes.wait("echo", lambda v: v["n"] == n, "the echo of key %d is drawn" % n)
        finally:
            keys.close()
        lines = size // 100 + (1 if size % 100 else 0)
        app.probes.wait("held", lambda v: v["lines"] >= lines, "the whole flood is drawn in the tab out of view",
                        timeout=TIMEOUT * 3)
        held = app.probes.get("held")[-1]
        # The widget's own backlog (1 MiB), the back end's bound on what is not acknowledged
        # (512 KiB) and an event or two in flight; a page that takes the flood as fast as the
        # server sends it holds most of the 6 MiB at its peak.
        check(held["max"] <= (5 << 20) // 2, "the page held %d bytes of the flood at most" % held["max"])
    finally:
        shutil.rmtree(server_dir, ignore_errors=True)
        shutil.rmtree(shm, ignore_errors=True)



def case_flood_leaves_no_output_behind(env):
    """The window process hands a flood's events to the page and keeps none of them: its
    memory after 24 MiB drawn is about what it was before (each event kept would have left
    the output's Base64, 32 MiB). The web process's peak over the flood stays near its
    script heap's live size: the page turns each byte of output into some twenty bytes of
    garbage, so how far the engine lets its heap grow between collections decides the peak
    (about +110 MiB with the growth the window sets; +185..235 MiB with the growth the
    engine takes by itself on machines of 16 GiB or more)."""
    import shutil
    import tempfile
    server_dir = tempfile.mkdtemp(prefix="pelko-window-sshd-")
    shm = tempfile.mkdtemp(prefix="pelko-flood-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    os.chmod(shm, 0o755)
    try:
        port = start_sshd(env, server_dir)
        path = write_flood_file(os.path.join(shm, "flood.log"), 24 << 20)
        app, web, idle = start_scenario(env, port, {"mode": "flood", "tabs": ["flood"], "file": path,
                                                    "size": os.path.getsize(path)})
        before = rss(app.p.pid)
        peak = Peak(web)
        try:
            app.probes.wait("flood-done", timeout=TIMEOUT * 5)
        finally:
            web_peak = peak.stop()
        grew = rss(app.p.pid) - before
        check(grew <= 12 << 20, "the window process grew by %d MiB over the flood" % (grew >> 20))
        check(web_peak - idle <= 160 << 20, "the web process peaked %d MiB over idle during the flood"
              % ((web_peak - idle) >> 20))
    finally:
        shutil.rmtree(server_dir, ignore_errors=True)
        shutil.rmtree(shm, ignore_errors=True)

if __name__ == "__main__":
    sys.exit(window_test.run_cases(window_test.cases_of(globals()), hidden=("serve ", "[ipc]")))
