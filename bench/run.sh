#!/usr/bin/env bash
# Builds the benchmarks (build-bench, -DPELKO_BUILD_BENCH=ON) and runs every bench_* binary,
# each under a time limit (BENCH_TIME_LIMIT seconds, default 900), so one that hangs cannot
# stall the run. Each prints its figures beside OpenSSH's own clients measured in the same run.
# Then the page benchmark (bench/page/run.sh): a terminal tab under a flood beside the bare
# terminal widget; and the window's benchmarks, using the program as ./run.sh builds it
# (build/, RelWithDebInfo), each under Xvfb and reported as ratios to its anchor:
#   window_start.py  the start until the page answers app_ping and until its first screen, the
#                    idle memory (PSS 5 s after the start) and processor time (5-15 s), against
#                    the minimal WebKitGTK
#                    window bench/window/minimal_window.c started the same way (aims: start
#                    <= 1.15x, memory <= 1.2x; idle processor < 2 % of a core), without and
#                    with a tray host;
#   window_tabs.py   memory and processor time with 0, 5 and 10 connected idle tabs, cursor
#                    steady (aims: 10 tabs <= the idle window + 100 MiB; 5 tabs < 2 %);
#   key_glyph.py     key press to glyph through the window's terminal against
#                    `xterm -e ssh -tt` to the same sshd (aim: p50 <= xterm's + 20 ms);
#   window_soak.py   cycles of an hour's use (3 tabs, 3.3 MiB of output each, tab switches,
#                    typing with completion and history, the file browser on 3000 entries,
#                    an upload and a download, the summary, closing the tabs), PSS of pelko
#                    and each web process after each cycle and a rest (aim: no growth).
# Echo in a second tab while the first floods (window_flood.py --only echo --echo-floor, 200
# keys a run, --page '{"profile":true}'), main (1a9f6c7) before -> after tabs out of view take
# 4 KiB every 25 ms while typing goes on (for a second after each key) and pieces end at a
# line end; A B B A on cores 4,5 (Xvfb, both window processes, sshd all on them), the machine
# shared with another helper, the lead and a 2-core CI run, 14:00-14:03 UTC, load 3-5:
#   during the flood   p50 47.8, 49.8 -> 41.8, 42.9 ms; p90 75.1, 72.1 -> 47.5, 59.7 ms;
#                      p99 112.6, 128.4 -> 58.3, 84.5 ms (best 112.6 -> 58.3, max 914 -> 92);
#                      web process +213..215 -> +87..91 MiB; frame gaps of 25 ms or more
#                      125-132 -> 10-32 a run
#   first tab idle     p50 42 ms, p99 58.8, 58.3 -> 57.5, 61.5 ms (the floor: unchanged, and
#                      the flood's best p99 now at it)
#   stages (p99)       X press to keydown 40-52 -> 7-31 ms, page to widget write (the 20 ms
#                      hold and what delays its timer) 47-48 -> 24-28 ms, delivery to page
#                      28-34 -> 11-19 ms
# Loaded, same cores (13:46-13:50 UTC, load 7-12): p99 1009, 175 -> 94, 115 ms, p90 84 -> 64-66
# ms, the floor p99 61-74 ms in both. The flood in view is not slower (log 10 MiB,
# --window-only, 13:50-13:51 UTC, load 12: best 4.01 -> 3.74 s, spread 4.01-4.22 / 3.74-4.74)
# nor key_glyph (13:51-13:55 UTC, load 12.5: pelko p50 31.0 -> 25.8 ms, p90 94.0 -> 86.7 ms).
# What is left above the floor under load is mostly time the page's thread does not get at
# all: frame gaps with none of the page's work in them, in which (perf on both cores) the
# window process's IPC thread spun up to 0.4 s on the web engine's allocator lock and the web
# process's compiler threads and its scavenger (madvise, TLB shootdowns) ran. One script call
# per main-loop pass instead of one per event was tried: 227 of 237 passes of a run carried a
# single event, so it was not kept.
# Soak, 10 cycles, main (before) and with the GPU renderer's blink stopped before it goes
# (after), the two windows side by side on cores 0,1 (nice 19, the CI run beside them),
# 10:47-11:00 UTC, load 6.5-9.4; PSS after cycle 2 -> after cycle 10:
#   web process  before 752 -> 494 MiB (153..919), after 137 -> 163 MiB (135..842): a saw,
#                the engine's full collections take the closed tabs back in both builds
#   pelko        before 106 -> 254 MiB (+17 MiB/cycle), after 112 -> 222 MiB (+14 MiB/cycle):
#                grows with the output shown (flat, 51-59 MiB, over cycles without output);
#                not free heap (malloc_trim gave back 3 of 84 MiB); threads and descriptors
#                back to their start after each cycle. The back end alone (pelko-cmdhost under
#                the page in Chromium, 6 cycles of 3 tabs x 3 MiB, 11:07-11:15 UTC) stays at
#                10-20 MiB: the growth lies in the window's side of handing events to the page.
#                Found: the bridge left each event's arguments floating and the web view never
#                took them, so every payload stayed (30 MiB of output: +44 MiB before, +4 after;
#                window case flood_leaves_no_output_behind).
# Soak again after that mend and this round's merge, 6 cycles, A B B A (main before this round
# against now), cores 4-7 pinned with a 2-core CI run on cores 0,1, 11:30-11:36 UTC, load 4-7;
# PSS after cycle 2 -> after cycle 6, slope per cycle:
#   pelko        before 100 -> 192 (+23.5), 134 -> 194 (+14.9); now 119 -> 114 (-0.9), 111 -> 122 (+2.6)
#   web process  before 439 -> 1057 (+183), 192 -> 592 (+119); now 776 -> 813 (+5), 772 -> 772 (-3),
#                sawing between 480 and 813 MiB as the engine collects
# The window after this round's merge, same setting (cores 4-7, CI on 0,1), 11:20-11:30 UTC,
# load 3-6: start to app_ping 1.01x median / 1.06x best the minimal window (main before this round
# in the same run 0.92x / 0.93x: the spread of 4 starts is wider than the difference), processor
# 1.00x, first screen 1.19x, idle PSS 0.94x; floods against xterm: log lines 10 MiB 0.99x, 40 MiB
# 1.51x, one long line 10 MiB 0.51x, 40 MiB 0.53x, web process peak +175..236 MiB; echo in a second
# tab during a flood p50 44 / p99 135-149 ms of 200 keys (later cut: see the echo above), with
# the first tab idle p50 43 / p99 60 ms;
# Ctrl+C to the prompt 0.50 s; 5 idle tabs 2.3 %, 10 tabs 2.5 % of a core (PSS +24 / -8 MiB).
# In Chromium a focused terminal's hidden or closed renderer kept blinking for good and held the
# terminal (scrollback, GL context): e2e/specs/terminal-release.spec.ts.
# Window figures, 2026-12-15. Quiet machine (8 cores, nothing else running, load 0.1-1,
# unpinned), main before this round, 06:55-07:01 UTC, interleaved A B B A, 4 starts each:
#   start to app_ping / minimal window       1.33x median, 1.18x best (pelko 0.93-1.38 s, the
#                                            minimal window 0.79-0.87 s); processor 1.18x
#   idle PSS / minimal window                0.96x (250 / 260 MiB); idle processor 0.5 % (minimal 0.1 %)
#   5 idle tabs, cursor steady: processor    2.1 % (0 tabs 0.4-0.7 %, 10 tabs 2.5 %); PSS +21 MiB
#   10 idle tabs: PSS over the idle window   +35 MiB (284 MiB)
#   key press to glyph, pelko - xterm        p50 +8.1 ms (15.4 / 7.4 ms), p90 52.3 / 23.0 ms
# Correction (17:00-17:12 UTC): every key press to glyph figure of pelko before then timed the
# completion's ghost suggestion, drawn beside the cursor at the key (often 10-15 ms), not the
# echoed letter (the first changed picture, saved and looked at, showed the ghost and no letter).
# key_glyph.py now turns completion off. The letter itself, main of 17:06 UTC, quiet machine
# (load 0.9-1.1, cores 4-7), A B B A of 80 keys: p50 57.3-60.0 ms, p90 93 ms; xterm p50 4.6-9.2 ms.
# Of that, the page's own marks (window_flood.py's echo stages) account for 42 ms to the frame
# after the echo was parsed (the output tick and the log highlighter's 20 ms hold are 30 of
# them); the rest is the web view's painting and presenting. Those figures were still too high:
# reading the whole terminal back at every look (2.9 MB) kept the X server busy and the
# window's drawing waited behind it. From 17:45 UTC key_glyph.c reads back only the letter's
# place after the first key (xterm: p50 5-9 -> 1.4-1.7 ms). With that, A B B A, 17:48-17:53 UTC,
# cores 4-7, load 2-5: the echo's rows drawn as soon as it is parsed (87f524d) against in the
# next frame (bb28d2b): p50 38.3-39.8 against 53.7-54.1 ms, p90 45.4-52.9 against 58.4-61.0 ms.
# With --flood 4 (cores 6,7, two CI runs beside, load 9-10, 17:55-17:59 UTC): p50 59.1-64.6
# against 65.3-75.6 ms, p90 82.7-90.2 against 95.0-109.0 ms; xterm with a flooding xterm behind
# it p50 2.5-4.6 ms.
# The same quiet machine after this round's changes (09:12-09:20 UTC, load 0.2-2, unpinned):
#   start to app_ping / minimal window       1.17x median, 1.16x best (pelko 0.995-1.185 s, the
#                                            minimal window 0.857-0.978 s); processor 1.14x
#   idle PSS / minimal window                0.96x (250 / 260 MiB); idle processor 0.5 % (minimal 0.25 %)
#   5 idle tabs, processor (once the caret rests) 1.5 % (0 tabs 0.2-0.3 %, 10 tabs 1.8 %)
#   10 idle tabs: PSS over the idle window   +36 MiB (281 MiB)
# Where a start goes (one start traced step by step, both programs alike, pinned to 2 cores): the
# process and its libraries 0.2 s; gtk_init 0.15-0.5 s, most of it GDK's GL probe loading Mesa's
# software rasteriser (the minimal window pays the same); the web view and its context 0.1-0.15 s
# (WebKit's EGL display); the web process then takes 0.55-0.6 s from its launch to its first request
# in both programs. pelko differs by 0.03-0.07 s of its own before the launch (data folder, embedded
# table, a larger process to fork) and 0.18-0.25 s for its page (five files, 0.86 MB of script to
# parse and run, fonts for the page's text) where the minimal page is one inline line.
# What "loaded" means for the ping: the web view reports the page loaded (where PELKO_TEST_SCRIPT
# runs the ping) once the document and its files are in, before the application script has run
# (its first line ran 20-60 ms later in every traced start), so app_ping times the native start,
# the web process and the files. window_start.py now also times the first screen (the first frame
# drawn after the page put its screen into the document; the minimal window: its first frame) and
# the page's own part of it from its navigation start. Traced in the page (performance marks, one
# start at a time, pinned to 2 cores, load 8-20, 10:00-10:30 UTC): document parsed 30-210 ms,
# application script 30-50 ms, React's first render 50-60 ms, the first layout 190-330 ms, frame.
# Of that layout 150-200 ms are font look-ups of the families the interface's font stacks name
# first and this machine lacks ("Segoe UI Variable Text", "Segoe UI", "Microsoft YaHei UI",
# "Cascadia Code", Consolas, ...): with only installed families in the stacks it took 105-175 ms.
# Now the window hands the page the installed families (fontconfig, at the start) and the page
# leaves the missing ones out of its stacks (the same faces come out).
# Before -> after the terminal widget's module runs once the first screen is drawn (the document
# still preloads its chunk; a pane made sooner loads it itself), pinned to 2 cores (6,7), machine
# shared with two helpers and a CI run, another job's compiler also on these cores, interleaved
# A B B A, 8 starts each (4 in the first row; the first two rows with the module run 250 ms after
# the load instead); the wall times move with the load more than with the change, the processor
# time holds:
#   10:00-10:01 UTC, load 6-8: start / minimal window   1.21x -> 1.10x median, 1.13x -> 1.08x best;
#                                                       processor by the answer 1.21x -> 1.08x
#   10:09-10:11 UTC, load 15-17                          1.17x -> 1.23x median, 1.24x -> 1.21x best;
#                                                       processor 1.20x -> 1.15x
#   10:37-10:38 UTC, load 17-20                          0.94x -> 0.93x median (the minimal window
#                                                       slowest); processor by the answer 2.26 -> 2.08 s
#                                                       (1.06x -> 0.98x), by the first screen 2.92 ->
#                                                       2.67 s; the page's own part to its first screen
#                                                       0.840 -> 0.798 s median, 0.647 -> 0.598 s best
#                                                       (minimal window 0.195 s)
#   10:29-10:35 UTC, load 13-15, --idle: idle PSS       0.83x -> 0.84x (145 / 147 MiB, minimal 175 MiB)
#   first tab to its prompt (window_start.py --first-tab, 10:42-10:45 UTC, load 13-17): asked 1 s
#   after the load 0.869 -> 0.760 s median (best 0.573 -> 0.568 s); asked the moment the page
#   loaded (the widget's module then runs in the tab's way) 1.467 -> 1.575 s (best 1.342 -> 1.337 s)
# Main before this round -> both changes (the widget's module after the first screen, the stacks
# without missing families), same setting, 10:52-10:55 UTC, load 17-21, 8 starts each:
#   start to app_ping / minimal window       1.06x -> 1.05x median, 1.15x -> 1.11x best; processor
#                                            by the answer 1.11x -> 1.12x
#   first screen / minimal window            1.24x -> 1.20x median, 1.29x -> 1.23x best; the page's
#                                            own part from its navigation start 0.865 -> 0.703 s
#                                            median (0.677 -> 0.595 s best; minimal 0.172 s); in the
#                                            first-tab runs below 0.888 -> 0.625 and 1.008 -> 0.646 s
#   first tab to its prompt, 6 starts each   asked 1 s after the load 0.750 -> 0.704 s median (best
#                                            0.588 -> 0.644 s); asked at the load 0.947 -> 1.030 s
#                                            (best 0.884 -> 0.801 s)
#   with --idle, 4 starts each, 10:55-10:58 UTC, load 10-15: start 1.13x -> 1.03x median, 1.17x ->
#                                            1.04x best; first screen 1.33x -> 1.22x median;
#                                            processor 1.07x -> 1.00x; idle PSS 0.82x -> 0.82x
#                                            (145 / 145 MiB, minimal 177 MiB); idle processor
#                                            1.2 -> 1.3 % (minimal 0.5 %)
# 5 idle tabs: the 1 s clock of the active tab is the one thing that redraws, and after each of its
# updates WebKit keeps the display link ticking: its VBlank monitor and the web process wake 25-40
# times a second (0 with the clock stopped and the caret at rest; a focused field's blinking caret,
# visible or not, does the same until the desktop's blink timeout). Before -> after the bar's tick
# renders only its time and rate (07:52-07:55 UTC, pinned to 2 cores, load 16-18 from the other
# helpers' builds and tests, interleaved, 2 starts each; noise at this load is larger than the change):
#   5 idle tabs, processor                   3.4 % -> 3.2 %  (0 tabs 1.3 % -> 1.5 %)
# window_tabs.py now starts its idle figures once the focused terminal's hidden caret rests (12 s
# after the start): before, its first seconds fell inside the desktop's 10 s blink timeout. The same
# blink runs for that long after every key press; a bare WebKitGTK window with a focused hidden text
# field measured 1.4-4.5 % of a core while it blinks and 0.1-0.2 % once rested. Old and new settle on
# the same build (08:01-08:05 UTC, load 19-20): 3.6, 2.5 % -> 2.4, 3.7 %: the load hides the change.
#   start to app_ping / minimal window       1.10x -> 1.13x median (2.35 -> 2.41 s; minimal 2.13 s)
#   key press to glyph (before only, 07:48-07:50, load 18): p50 37.1 / 16.5 ms (+20.6 ms), p90
#                                            133.6 / 55.5 ms. The quiet gaps (p50 +8, p90 +29 ms) fit
#                                            the two 0-16 ms steps on pelko's road, the engine's output
#                                            tick and the page's 60 Hz frame (not traced stage by stage)
# And the window's terminal under floods (bench/window_flood.py) against `xterm -e ssh -tt`
# under the same Xvfb (2026-12-15, both sides pinned to 2 of 8 cores, the other six busy with
# four more helpers' builds, browsers and window tests: load average 13-31; one run of each
# side per round, rounds A B B A (before, after, after, before), best of two each with the
# spread; Xvfb has no GPU, the window draws with the standard renderer), before -> after the
# scroll area followed the buffer once per frame and a hidden tab's output went in piece by
# piece behind the widget's parsing and paused 60 ms after each key (07:44-08:01 UTC):
#   10 MiB of log lines         0.51x -> 0.70x xterm  (4.85-10.51 -> 3.90-5.25 s; xterm 2.45-3.16 s)
#   40 MiB of log lines         0.78x -> 0.77x xterm  (12.26-21.16 -> 11.86-13.88 s)
#   100 MiB of log lines        0.78x -> 0.75x xterm  (31.86-43.16 -> 33.57-36.65 s; xterm 24.9-35.2 s)
#   10 MiB as one long line     0.29x -> 0.32x xterm  (4.48-7.08 -> 3.12-3.86 s; xterm 1.00-2.26 s)
#   40 MiB as one long line     0.30x -> 0.31x xterm  (11.39-17.52 -> 10.79-10.98 s; xterm 3.3-4.9 s)
#   web process peak over idle  +144..320 -> +137..304 MiB (idle 213-217 MiB)
#   echo in a second tab        p50 69-109 / p99 155-488 ms -> 55-96 / 135-424 ms (four runs a
#                               side, 60 keys each; the web process +137..208 -> +74..150 MiB)
#   Ctrl+C during 16 MiB        best 1.12-1.57 s -> 0.64-0.76 s to the prompt
# The ratios move with the load more than with the change; the page's own split (run with
# --page '{"profile":true}') holds better: per 10 MiB of log lines the widget parsed in
# 0.60-0.70 s, not 0.84-1.46 s (the scroll area had taken 0.25-0.56 s of it), and the echo's wait
# in the page after its event came in went from p90 30-47 ms to 22-23 ms (its 20 ms hold
# in it). With that hold and the back end's 16 ms tick, and a frame to draw in, an echo's
# p99 cannot come under about 55 ms. On a quiet machine (the lead's run, 07:00 UTC, main
# before this change): log lines 0.89x / 1.62x / 1.63x xterm for 10 / 40 / 100 MiB, one
# long line 0.38x / 0.51x, echo p50 50 / p99 107 ms, Ctrl+C 0.47 s; after this change on the
# same quiet machine (09:12-09:15 UTC, load 0.6-2): log lines 1.02x / 2.00x / 1.69x (10 MiB 2.06 s
# against 2.11 s), one long line 0.50x / 0.56x (10 MiB 1.72 s against 0.86 s), web process peak
# +172..267 MiB over idle (100 MiB of log lines +267), echo p50 44 / p99 96 ms, Ctrl+C 0.58 s. The round before (load 7-16): log lines 0.58x -> 0.56x, 0.65x -> 0.76x,
# 0.39x -> 0.81x; long line 0.12x -> 0.24x, 0.18x -> 0.34x; echo p99 285-523 -> 152-223 ms.
# The echo in a second tab during the flood (--only echo: 200 keys a run; --page
# '{"profile":true}' splits each echo into stages on one clock, --echo-floor adds the same keys
# with the first tab idle), before -> after the test log kept large events short and tabs out
# of view waited for a key's echo to be drawn instead of a fixed 60 ms; A B B A three times on
# 2 of 8 cores, the others busy (load 9-18, 10:26-10:44 UTC), 6 runs a side: p50 58.4-67.1 ->
# 54.8-71.5 ms (no change), p90 94-137 -> 85-141 ms (median of the runs 133 -> 104 ms), p99
# 145-789 -> 150-514 ms (best 145 -> 150: no change; in both builds some runs hold one stall
# of 0.6-1.0 s in which the window's main loop and the page's frames both stopped with none
# of the page's work in it). The floor, the same keys with the first tab idle: p50 43 / p99 69-75 ms
# (load 8-24): about 27 ms of fixed work plus the back end's 16 ms tick (0-19 ms, p50 9) and
# the wait for a frame (0-16 ms), the highlighter's 20 ms hold in the fixed part, so p99 stays
# above 50 ms even on an idle machine (about 58 ms) while the tick and the hold stay. During
# a flood the rest of the tail is time the page's thread does not get: frames 30-40 ms apart
# at p50 and gaps of 100-300 ms with none of the page's work in them (Xvfb, sshd, the back end
# and WebKit share the 2 cores).
# One long line, the next round (cores 2,3 of 8 pinned, the others busy with two helpers and a CI
# run: load 9-20), before -> after the highlighter searched a long line's first 4352 characters
# (not 8192; a rule whose token runs across that edge searches the whole line) and Base64 went
# through the web view's own decoder; A B B A, one run a round, 10:13-10:20 UTC, best (other):
#   10 MiB one long line    3.02 (4.06) -> 3.79 (4.88) s; xterm 0.79-1.49 s
#   40 MiB one long line    10.45 (16.15) -> 11.26 (13.13) s; xterm 3.41-4.86 s
#   10 MiB of log lines     5.23 (6.12) -> 4.47 (5.57) s; xterm 2.81-3.67 s
#   40 MiB of log lines     10.71 (22.12) -> 13.96 (14.13) s; xterm 12.31-13.80 s
# The load moves these by up to half; the page's handing-in of events (Base64, text decoder,
# highlighter; --page '{"profile":true}', 10:30-10:36 UTC, load 11-17) went 577-594 -> 457-482 ms
# per 10 MiB of one long line (40 MiB 1630-2155 -> 1708-1811 ms; log lines the same in the noise).
# Where a long line's time goes (perf on the web process, 10 MiB, before, load 10): its main thread
# is busy throughout, JavaScript (page and widget) about a quarter of it; one strided solid fill of
# fresh buffers inside WebKit (a raster routine; no GL under Xvfb) 10 % and the page faults of those
# buffers 11 %; copies (memmove) 9 % and their faults 4 %; the rest of WebKit (style, layout,
# painting, bindings) about 16 %, text shaping 5 %; the allocator's scavenger thread releases memory
# (madvise) that the next events fault in again. That fill is not the flood tab's rows: with the tab
# out of view (--page '{"behind": true}', 40 MiB) it still took 9.6 % of the main thread (13.7 % in
# view), and drawing the rows at most every 100 ms (--page '{"renderEvery": 100}', 10:38-10:44 UTC,
# load 14-19) left the totals where the load puts them. The fixed part of a flood is the cold page
# (its code not yet compiled by the engine, its scrollback still growing): the first MiB came in
# 0.44-0.78 s against 0.3 s/MiB later at the same load, and after a 4 MB flood drawn just before
# (--page '{"warm": 4000000}', 10:10-10:12 UTC, load 10-15) the 10 MiB long line took 3.79-4.21 s
# against 4.77-5.90 s, its first MiB 0.25-0.42 s. Output began 11-39 ms after the command, and the
# last line was drawn 3-90 ms after the last event (no hold of the highlighter on that path).
# The tab in view under a flood, the next round (cores 2,3 of 8 pinned; the machine shared with
# another helper, the lead and a 2-core CI run), before -> after its rows were drawn at most every
# 66 ms while flooded (more than two screens of text since the last drawing or waiting to be
# parsed) and the widget's redraw of its selection after every scrolled line (every row built a
# second time in each frame, with nothing selected) was left out. Who built the rows in 2 s of a
# 40 MiB flood (--page '{"trace": 2000}'): 29-31 frames + 27-30 selection redraws (about 2000 row
# rebuilds) -> 17 frames (578); the web process's updates (memfd_create on its main thread) 140 -> 72
# per 40 MiB of one long line. A B B A against main's build (--window-only --base), best (other):
#                          14:11-14:13 UTC, load 2.5-3.3         13:49-13:51 UTC, load 7-12
#   10 MiB one long line   1.99 (2.19) -> 1.25 (1.35) s 1.59x    2.64 (2.93) -> 1.57 (1.77) s 1.68x
#   40 MiB one long line   6.15 (6.93) -> 3.66 (3.97) s 1.68x    7.33 (7.60) -> 5.65 (6.59) s 1.30x
#   10 MiB of log lines    2.62 (2.71) -> 1.94 (3.05) s 1.35x    3.71 (4.00) -> 2.27 (3.26) s 1.64x
#   40 MiB of log lines    6.14 (6.64) -> 4.74 (5.05) s 1.29x    14.26 (15.19) -> 11.82 (13.89) s 1.21x
# Against xterm after (14:13-14:15 UTC, load 2.3-3.2): one long line 0.84x (10 MiB 1.21 s, xterm
# 1.01 s) and 1.12x (40 MiB 3.05 / 3.43 s); log lines 1.39x (10 MiB 1.93 / 2.69 s) and 1.87x (40 MiB
# 5.02 / 9.37 s); web process peak +120..273 MiB over idle (+104..318 in all runs of this round, the
# base +165..248). At load 12-15 (13:51-13:53 UTC): 0.46x, 0.67x, 0.86x, 1.24x. Drawing at most
# every 100 ms instead of 66 made no difference beyond the spread (14:15-14:16 UTC, load 2.7-3.3).
# Key press to glyph (key_glyph.py, 13:54-13:58 UTC, load 11-12): p50 25.1 / p90 86.6 ms (xterm
# 10.2) before, 23.8 / 80.8 ms (xterm 9.7) after. A long line's page time is now its JavaScript
# (per 40 MiB: parsing 1.3-1.8 s, handing events in 0.9-1.4 s, building rows 0.2-0.35 s); the
# strided fill inside WebKit is still about 7 % of the web process's samples, so it is not the
# rows' painting alone.
# After both of this round's changes were merged (main 76d3afa against 1a9f6c7, 14:21-14:32 UTC,
# benchmarks on cores 4-7, a fresh-clone CI run on cores 0-3 beside them, load 4-8), best of A B B A:
#   against xterm: one long line 0.63x (10 MiB 1.38 s, xterm 0.87-1.02 s), 0.62x (40 MiB 3.73 s,
#   xterm 2.33-2.97 s), 0.57x (100 MiB 10.7 / 6.1 s, one run each); log lines 1.26x (10 MiB), 1.90x
#   (40 MiB), 2.37x (100 MiB 13.8 / 32.7 s); web process peak +121..280 MiB over idle
#   new build against the old (--window-only --base): one long line 1.33x (10 MiB) and 1.60x (40 MiB)
#   faster, log lines 1.03x and 1.16x
#   echo in a second tab during a flood: p50 50.4 -> 43.6 ms, p99 207.8 -> 73.2 ms, max 422 -> 82 ms
#   (the floor in the same runs: p99 71.3 and 81.9 ms); web process +206 -> +55 MiB while typing
#   Ctrl+C during cat of 16 MiB to the prompt: 0.59-0.76 -> 0.42-0.72 s (14:29-14:31 UTC, load 5-6)
# One long line, the next round (cores 6,7 of 8 pinned; the machine shared with another helper
# running the same benchmark on cores 4,5, the lead and a 2-core CI run), main da7f2f8 before ->
# after the window hands the page the events that wait for it in one script call (two calls in
# flight at most, up to 256 KiB of events each: the 700 events of 40 MiB went in 226-290 calls).
# Where 40 MiB of one long line goes (--page '{"profile": true}', processor seconds of this run's
# processes, 16:37-16:38 UTC, load 4.6-5.0): the web process's main thread is busy 90 % of the
# flood in both builds (before 3.72 of 4.08 s, after 3.21 of 3.55 s); its JavaScript after: the
# widget parsing 1.16 s, the pane's handling of the events 0.56 s (UTF-8 decoding 0.10, JSON 0.09),
# building rows 0.17 s; the rest is the engine's: the events' hand-over, drawing and collection.
# perf on both processes (before, 16:00-16:11 UTC, load 2-4): page faults 26 % of the main thread's
# samples (a third in the strided fill of a fresh bitmap per update, the rest copies into fresh
# memory), and an IPC thread in each process (one shared-memory message per event). The hand-over
# alone (--page '{"sink": "plain"}': the flood tab's events taken off as they reach the page,
# acknowledged every 32 KiB), 40 MiB, 16:36 UTC, load 4.7-4.9: 2.14 -> 1.49 s; web process main
# thread 0.84 -> 0.60 s, its IPC thread 0.73 -> 0.30 s, pelko's IPC thread 0.86 -> 0.41 s, pelko's
# main thread 0.69 -> 0.61 s. The engine's decoders (--page '{"micro": true}'): Base64 3.6-5.4,
# UTF-8 3.8-6.5, JSON of the events 1.9-4.1 ms per MiB. A B B A, best (spread):
#   hand-over alone, 40 MiB        2.18 (2.53) -> 1.63 (1.69) s 1.34x (16:27 UTC, load 4-5)
#   hand-over alone, 100 MiB       4.97 (5.57) -> 3.76 (4.69) s 1.32x (16:28 UTC, load 5-6)
#   10 MiB one long line           1.60 (1.85) -> 1.56 (1.80) s 1.03x (16:15-16:17 UTC, load 2-6)
#   40 MiB one long line           6.92 (7.31) -> 5.57 (6.60) s 1.24x (same run, load 3-6);
#                                  4.08 (5.22) -> 3.55 (5.41) s 1.15x (16:37 UTC, load 4.6-5)
#   40 MiB of log lines            8.06 (8.28) -> 6.36 (6.57) s 1.27x (16:19-16:21 UTC, load 4-6);
#                                  8.69 (9.57) -> 6.36 (8.62) s 1.37x (16:41-16:42 UTC, load 5);
#                                  6.48 (7.73) -> 6.11 (7.90) s 1.06x (16:42-16:43 UTC, load 5-6)
#   100 MiB of log lines           13.37 (16.33) -> 14.75 (15.11) s 0.91x, within the spread
#                                  (16:43-16:44 UTC, load 6-7); web process peak +257..287 ->
#                                  +236..300 MiB over idle in these log runs
#   40 MiB one long line, again    5.20 (5.86) -> 5.09 (5.59) s 1.02x (16:40-16:41 UTC, load 4-5)
#   echo in a second tab, 200 keys p99 75.7, 68.7 -> 67.7, 58.2 ms; p50 43.0, 42.8 -> 41.8, 42.7 ms
#                                  (A B A B, 16:21-16:23 UTC, load 2.5-4)
# Against xterm, each build in its own interleaved run right after the other (16:28-16:33 UTC, load
# 5-7): one long line 10 MiB 0.58x -> 0.64x (1.92 / 1.12 s -> 1.83 / 1.17 s), 40 MiB 0.60x -> 0.92x
# (6.41 / 3.85 s -> 4.60 / 4.25 s), 100 MiB 0.66x -> 1.00x (12.81 / 8.48 s -> 10.07 / 10.11 s); after
# alone at load 2-4 (16:22-16:24 UTC): 0.70x, 0.89x, 0.84x (1.16 / 0.81, 3.86 / 3.42, 7.95 / 6.66 s);
# the final build (16:45-16:47 UTC, load 3-6): 0.72x, 0.88x, 0.84x (1.56 / 1.12, 3.55 / 3.13, 9.12 /
# 7.70 s), web process peak +123..215 MiB over idle, echo in a second tab p50 42.6 / p99 64.6 ms.
# The same build's runs differ by up to 1.5x at this load. What is left is the page's own: the
# widget's parsing (about 29-32 ms per MiB), the pane's decoding and colouring (14-17 ms), and the
# engine's drawing of the rows into a fresh bitmap per update. (window_flood.py's processor seconds
# now count only the run's own processes: by name, another job's windows were summed in.)
# The web process's peak memory during a flood in the window (window_flood.py --window-only --base,
# main da7f2f8 as the base; cores 4,5 of 8 for Xvfb, both builds' processes and sshd; the machine
# shared with another helper, the lead and a 2-core CI run; peak resident size over idle, each run,
# idle 212-219 MiB). What it is made of (log lines, 40 MiB, single runs): all anonymous memory
# (RssAnon +236 MiB; the C heap +1 MiB, no shared memory of the web view), most of it the script
# engine's heap: 6 MiB idle, 150-195 MiB at the peak, a quick collection every 130-160 MiB
# allocated and what survives each one (about 12-15 MiB: output in flight at that moment, the
# widget's last parsed writes) kept until a full collection. The flood allocated 17-20 bytes per
# byte of output: the event's text, Base64 and bytes and the decoded text 4.7, the highlighter
# 3.7 (after) and the widget the rest (drawing the tab's 36 rows once: 144 KiB); with the
# highlighter off the peak was +123 MiB, with a scrollback of 500 lines +163 (20,000 lines of 127
# columns are 30 MiB of cells). Cut here: the highlighter's garbage per line (a view, a sort's work
# space, a new regular expression and arrays cut to length each line: 889 -> 280 bytes per line of
# 100 characters, 12.5 -> 6.6 bytes per byte with the decoding, counted in node), its copy of a
# whole chunk to finish a held line, two maps per line scrolling into the full scrollback, and the
# widget's last 50 parsed writes (dropped after every turn of parsing). WebKitGTK's memory pressure
# settings (limit 400/600 MB, polled every 0.5 s) bounded nothing and made a 100 MiB flood 22-31 s
# instead of 12-16 s: not used. Peak over idle, main -> after, each run of two A B B A rounds:
#   16:24-16:30 UTC, load 3.2-6.6   log 10 MiB 174, 161 -> 171, 158; 40 MiB 234, 197 -> 199, 250;
#                                   100 MiB 318, 263 -> 237, 223; long line 10 MiB 131, 114 -> 108,
#                                   93; 40 MiB 192, 199 -> 192, 185; 100 MiB 233, 210 -> 239, 202
#   16:32-16:37 UTC, load 3.5-5.8   log 10 MiB 179, 179 -> 132, 146; 40 MiB 311, 314 -> 257, 273;
#                                   100 MiB 292, 289 -> 238, 240; long line 10 MiB 136, 123 -> 121,
#                                   115; 40 MiB 192, 197 -> 188, 183; 100 MiB 205, 218 -> 210, 291
#   16:40-16:45 UTC, load 5.0-6.1   log 10 MiB 135, 144 -> 132, 173; 40 MiB 262, 233 -> 255, 217;
#                                   100 MiB 243, 241 -> 237, 272; long line 10 MiB 121, 119 -> 105,
#                                   93; 40 MiB 213, 202 -> 183, 182; 100 MiB 269, 196 -> 226, 183
#   mean of the six runs            log 162 -> 152, 259 -> 242, 274 -> 241 MiB; long line 124 ->
#                                   106, 199 -> 186, 222 -> 225 MiB; highest 318 -> 291 MiB
# Times, best of each side (main -> after): log 10 MiB 2.07 -> 1.89 s, 40 MiB 5.21 -> 4.94 s,
# 100 MiB 14.38 -> 14.73 s; long line 10 MiB 1.68 -> 1.66 s, 40 MiB 5.04 -> 5.10 s, 100 MiB 12.77
# -> 8.89 s (16:32-16:37 UTC); 16:40-16:45 UTC: 2.54 -> 2.46, 6.24 -> 5.47, 16.39 -> 13.20 s; 1.31
# -> 1.52, 4.83 -> 4.78, 9.67 -> 10.31 s (spreads up to 20-50 % a side at this load). The aim of
# idle + 220 MiB in every run is not met: log lines stay at +199..273 MiB at 40 and 100 MiB, the
# long line at +182..291; the run-to-run spread of one build (40-90 MiB) is as large as the cut.
# After both (main bb28d2b: events handed over together, less garbage per line; against
# da7f2f8), 17:14-17:27 UTC, cores 4-7 with a fresh-clone CI run on cores 0-3, load 0.7-8.5:
#   against xterm      long line 10 / 40 / 100 MiB 0.78x / 1.05x / 0.87x (1.04 / 3.13 / 7.08 s,
#                      xterm 0.81 / 3.30 / 6.15 s); log lines 1.44x / 1.76x / 2.19x
#   against da7f2f8    long line 1.19x / 1.27x / 1.91x; log lines 1.25x / 1.19x / 1.36x (wide
#                      spreads at load 6-8: one 40 MiB run of each side took 7 s)
#   web process peak   over idle (213-216 MiB): long line +97..260, log lines +139..309 MiB
#                      (log 100 MiB: +306, +309, +235, +299; da7f2f8 +232, +289); after a 100 MiB
#                      flood (17:31 UTC) it is back to +80..91 MiB within 1-2 s and stays there:
#                      the peak is the script engine collecting late, not output kept
#   echo, 200 keys     in a second tab during a flood p50 40.9, p99 56.8 ms (da7f2f8 42.3 / 74.6);
#                      with the first tab idle p99 54.8 ms (da7f2f8 69.0)
#   Ctrl+C to prompt   0.36-0.53 s (da7f2f8 0.41-0.88 s)
#   key press to glyph p50 67.2 ms, p90 96.5 ms against xterm 6.2 / 22.5 ms (the letter, but
#                      the whole terminal read back at each look: too high, see 17:45 UTC above)
# The web process's script heap, next round (cores 2-7 of 8, nothing else running, 19:11-19:48
# UTC, load 0.1-4). The script engine sizes its heap by the machine: from 16 GiB of memory up
# (this one has 23) it lets the heap grow to about four times what its last full collection
# left and puts off collections that come often until 256 MiB are allocated; below that it grows
# it to twice the live size. With JSC_logGC=1 (diagnostic runs only), 100 MiB of log lines:
# collections allowed after 150-158 MiB allocated and asked for at 200-268 MiB. The window now
# sets the smaller machines' growth (JSC_aggressiveHeapThresholdInMB, unless the environment
# sets it). Peak over idle (214-224 MiB), window_flood.py --window-only against the build before:
#   log 24 MiB          +244, 244, 262 -> +111, 116, 108 MiB (2.15-2.37 s -> 1.76-2.21 s)
#   log 40 / 100 MiB    +287, 228 / 318, 315 -> +118, 117 / 134, 132 MiB (4.57 -> 3.28 s best at
#                       40 MiB; 8.04 -> 7.65 s at 100)
#   long 40 / 100 MiB   +202, 181 / 296, 279 -> +105, 103 / 118, 107; again +173, 261, 174 /
#                       222, 201, 293 -> +105, 103, 103 / 119, 133, 112 MiB; times within the
#                       spread (100 MiB best 4.59-5.88 s before, 5.35-5.50 s after)
#   aggressive growth without the put-off collections: log 100 MiB +216, 249; and growing to
#                       three times: +164, 182 (not kept: the plain mode is lower at the same speed)
# With four busy loops on the same two cores the times of both builds spread from 9 to 27 s.
# Start and idle (window_start.py, 3 starts each, 19:42-19:45 UTC): first screen 1.117 / 1.039 s
# median, idle PSS 249.6 / 250.0 MiB: unchanged.
# After (main 3497953, cores 2-7, 19:33-19:48 UTC, load 0.4-2.8), against xterm:
#   log lines 10 / 40 / 100 MiB   1.72x / 2.54x / 3.71x (1.25 / 4.38 / 7.57 s; xterm 2.16 / 11.11
#                                 / 28.07 s); web process peak +108 / +124 / +131 MiB
#   one long line                 0.96x / 1.17x / 0.87x (0.89 / 2.70 / 6.81 s; xterm 0.86 / 3.17
#                                 / 5.94 s); peak +98 / +105 / +124 MiB
#   echo, 300 keys, each pressed at a random point of the reader's tick (a fixed pause after
#                                 each echo had locked the presses to one place on it): during
#                                 a flood p50 36.2, p90 44.0, p99 57.4 ms; with the first tab
#                                 idle p50 36.9-38.5, p99 45.9-59.6 ms (stages at p50: the tick
#                                 9, the highlighter's hold 21, the rest 7; the tail is the web
#                                 process's main thread taking no frame for 25-35 ms, once in
#                                 40-60 keys, flood or not)
#   Ctrl+C to prompt              0.35-0.43 s
#   key press to glyph            p50 42.9, p90 50.1 ms (xterm 1.8 / 4.5); with --flood 4 p50
#                                 41.7, p90 48.5 ms (xterm 2.2 / 4.1): the flood adds nothing
# Shell echo in a session's first upload, and SFTP 1 GiB on 127.0.0.1 (2026-12-15, Release,
# cores 6,7 of 8 with two other helpers and a CI run on the others; before -> after uploads
# kept 8 writes in flight on a short link instead of 16; the two binaries run interleaved
# before, after, after, before; ratios are pelko's speed over `sftp -F /dev/null`'s):
#   first-upload echo p99 / idle p99 (aim <= 2x)   4.77x, 4.93x -> 1.16x, 1.16x  (load 13-18, 04:21-04:24 UTC)
#   upload, pelko / sftp                           1.37, 1.12 -> 1.52, 1.06  (load 13-15, 04:24-04:27 UTC)
#     spread of pelko's two runs (sftp's)          6% (1%), 6% (1%) -> 7% (8%), 11% (4%)
#   download, pelko / sftp (code unchanged)        1.25, 1.16 -> 1.29, 0.97  (same runs)
#   echo p99 during a 1 GiB upload on a used session 20.6 -> 18.2 ms (idle 17.3 / 17.1 ms), upload
#     253 -> 254 MiB/s; first-upload echo in the same runs 3.44x -> 1.07x  (full bench_xfer_echo,
#     before then after, load 14 then 7, 04:33-04:35 UTC)
#   with three busy loops on the same two cores, before -> after a second lane waits for
#     32 answers, not 4 (interleaved, 04:44-04:48 UTC): SFTP sessions for 5 first uploads
#     7, 10 -> 5, 5; first-upload echo p99 / idle 1.58x, 1.57x -> 1.40x, 1.26x, p50 over
#     idle +5.1, +4.8 -> +1.7, +3.1 ms; those uploads 153, 175 -> 154, 150 MiB/s
# Earlier the same day on the before binary alone (load 9-10, 03:44 UTC): first-upload echo
# 3.27x, upload 1.42 with pelko's spread 54% (sftp's 9%), download 1.09.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-bench"
LIMIT=${BENCH_TIME_LIMIT:-900}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELKO_BUILD_BENCH=ON -DPELKO_BUILD_APP=OFF >/dev/null
targets=$(cd "$ROOT/bench" && ls bench_*.cpp 2>/dev/null | sed 's/\.cpp$//')
[ -n "$targets" ] || { echo "no benchmarks"; exit 0; }
# shellcheck disable=SC2086
cmake --build "$BUILD" --target $targets
rc=0
for t in $targets; do
  echo "== $t"
  # SIGTERM at the limit, SIGKILL 30 s later if it still runs. A benchmark stopped this way
  # skips its own cleanup, so say so: its fixture server may need stopping by hand.
  set +e
  timeout -k 30 "$LIMIT" "$BUILD/bench/$t"
  r=$?
  set -e
  if [ $r -eq 124 ] || [ $r -eq 137 ]; then
    echo "$t: stopped after the time limit of ${LIMIT} s (its fixture server may still run)"
    rc=1
  elif [ $r -ne 0 ]; then
    echo "$t: failed (exit $r)"
    rc=1
  fi
done

# The page benchmark (Playwright, bench/page): needs Chromium, the page and pelko-cmdhost.
if [ -x /usr/bin/chromium ] && [ -f "$ROOT/ui/package.json" ]; then
  echo "== page"
  cmake --build "$BUILD" --target pelko-cmdhost >/dev/null
  set +e
  PELKO_CMDHOST="$BUILD/pelko-cmdhost" timeout -k 30 "$LIMIT" "$ROOT/bench/page/run.sh"
  r=$?
  set -e
  if [ $r -ne 0 ]; then
    echo "page: failed (exit $r)"
    rc=1
  fi
fi
# Entered lines waiting for the shell during a flood (the page's command recording, Node only):
# 20,000 rows with 16 lines waiting against none, A B B A, best of 6 each (aim: <= 1.1x).
# Before (main's controller) -> after LineRecord (lines read only at the row that ends them,
# waiting lines only on a row opening like the last prompt), three runs of A B B A x 6 each,
# 16 Dec 08:38-08:39 UTC, this machine shared with 5 other helpers, load 38-44:
#   log lines, 120 columns           2.32, 2.49, 2.43x -> 1.12, 1.11, 1.08x
#   600-character lines, 80 columns  1.92, 1.73, 1.81x -> 0.96, 1.06, 1.02x
# (best none 53-95 ms a flood, spread up to 5x under that load). The work left per line feed
# while lines wait, one row and one cell read, costs 30-85 ns alone, 1-3 % of the 2.7 us a
# row of the log flood costs the widget; the rest of the ratios is the load's noise.
if [ -f "$ROOT/ui/package.json" ]; then
  echo "== history flood"
  set +e
  timeout -k 30 "$LIMIT" "$ROOT/bench/page/history-flood.sh"
  r=$?
  set -e
  if [ $r -ne 0 ]; then
    echo "history flood: failed (exit $r)"
    rc=1
  fi
fi
# The window's start: needs Xvfb, a session bus and the built page.
if command -v Xvfb >/dev/null && command -v dbus-daemon >/dev/null && [ -f "$ROOT/ui/package.json" ]; then
  echo "== window start"
  set +e
  (
    cd "$ROOT" && scripts/build-ui >/dev/null &&
      cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
      cmake --build build --target pelko minimal-window key-glyph >/dev/null || exit 1
    for tray in "" --tray; do
      # shellcheck disable=SC2086
      timeout -k 30 "$LIMIT" /usr/bin/python3 bench/window_start.py --pelko build/src/app/pelko \
        --anchor build/bench/window/minimal-window --runs 4 --idle $tray || exit 1
    done
    echo "== window tabs"
    timeout -k 30 "$LIMIT" /usr/bin/python3 bench/window_tabs.py --pelko build/src/app/pelko --tabs 0,5,10 || exit 1
    echo "== key press to glyph"
    timeout -k 30 "$LIMIT" /usr/bin/python3 bench/key_glyph.py --pelko build/src/app/pelko \
      --key-glyph build/bench/window/key-glyph || exit 1
    echo "== window soak" && timeout -k 30 "$LIMIT" /usr/bin/python3 bench/window_soak.py --pelko build/src/app/pelko --cycles 6 || exit 1
  )
  r=$?
  set -e
  if [ $r -ne 0 ]; then
    echo "window start: failed (exit $r)"
    rc=1
  fi
fi
# The window's terminal under floods, against xterm: needs the same as the window's start,
# an sshd (the test fixtures) and xterm.
if command -v Xvfb >/dev/null && command -v dbus-daemon >/dev/null && [ -x "$ROOT/build/src/app/pelko" ]; then
  echo "== window flood"
  if ! command -v xterm >/dev/null && [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends xterm >/dev/null || true
  fi
  set +e
  if command -v xterm >/dev/null; then
    timeout -k 30 "$((LIMIT * 4))" /usr/bin/python3 "$ROOT/bench/window_flood.py" --pelko "$ROOT/build/src/app/pelko"
    r=$?
  else
    echo "window flood: xterm is not installed"
    r=1
  fi
  set -e
  if [ $r -ne 0 ]; then
    echo "window flood: failed (exit $r)"
    rc=1
  fi
fi
exit $rc
