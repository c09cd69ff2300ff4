/* X11 helper for the window tests.
 *   xhelper grab KEYSYM MODS   grabs the combination on the root window (MODS: letters
 *                              c=Control a=Alt s=Shift w=Super), prints "ready" and holds
 *                              the grab until standard input closes.
 *   xhelper close WINDOW_ID    asks the window to close as a window manager would
 *                              (WM_DELETE_WINDOW).
 *   xhelper hints WINDOW_ID    prints the minimum size the window asks for: "min W H".
 *   xhelper window -           maps a small window of another client, prints its id and
 *                              keeps it until standard input closes.
 *   xhelper autorepeat off     turns the server's key repeat off (a loaded machine can hold
 *                              a typed key long enough to repeat it).
 *   xhelper damage WINDOW MS   prints how many times the window's pixels changed during the
 *                              next MS milliseconds: "damage N".
 *   xhelper own SELECTION MS [FIRST]
 *                              owns the selection (PRIMARY or CLIPBOARD) with the text read
 *                              from standard input, prints "owner" and answers every request
 *                              for it MS milliseconds after it came, as a busy program does;
 *                              with MS -1 it answers none, as a program that hangs. With FIRST
 *                              "refuse" or "empty" it answers the first request at once with a
 *                              refusal (as xterm does for a form it has not) or an empty text.
 *                              Prints "answered" after each answer.
 *   xhelper stream SELECTION COUNTFILE
 *                              owns the selection, prints "owner" and answers every request for
 *                              text with a transfer in parts that never ends: a part of 64 KiB
 *                              each time the requestor took the one before. After each part it
 *                              writes the bytes sent so far (all requests) to COUNTFILE.
 *   xhelper keys -             maps a window that takes the keyboard, prints its id, and once
 *                              standard input closes reads the keys that came meanwhile, as a
 *                              busy client would: it fetches the keymap when it meets a key after
 *                              a mapping change. Prints the characters the keys gave (UTF-8,
 *                              Return and Tab as \n and \t).
 *   xhelper order GONE TAKES   prints "ready", then "unmap" when window GONE is unmapped and
 *                              "focus" when window TAKES (or a window inside it) gets the
 *                              keyboard focus, each once, in the order the X server sent them;
 *                              ends when both came or standard input closes.
 *   xhelper bind KEYSYM...     puts each keysym (a number, 0x... for hex) that no key gives
 *                              without AltGr onto a keycode that had no keysym at all, on both
 *                              levels, and prints "bound KEYSYM KEYCODE" for each. The test
 *                              types with such keys afterwards and changes them no more, so a
 *                              client never reads a keymap that changed after the key it reads
 *                              it for. Ends with 3 ("spare N") when fewer keycodes are free
 *                              than keysyms to bind, binding none.
 */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/Xdamage.h>
#include <sys/select.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* The keycode that gives `sym` without a modifier or with Shift (group 1, levels 1 and 2), or 0. */
static int typed_by_a_key(const KeySym* map, int first, int count, int per, KeySym sym) {
  for (int k = 0; k < count; ++k) {
    for (int level = 0; level < per && level < 2; ++level) {
      if (map[k * per + level] == sym) return first + k;
    }
  }
  return 0;
}

static int is_modifier(const XModifierKeymap* mods, int code) {
  for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
    if (mods->modifiermap[i] == code) return 1;
  }
  return 0;
}

static int bind_keysyms(Display* d, int n, char** names) {
  int first, last, per;
  XDisplayKeycodes(d, &first, &last);
  int count = last - first + 1;
  KeySym* map = XGetKeyboardMapping(d, (KeyCode)first, count, &per);
  XModifierKeymap* mods = XGetModifierMapping(d);
  KeySym* want = calloc((size_t)n, sizeof *want);
  int* code = calloc((size_t)n, sizeof *code);  // the spare keycode each keysym gets, or 0
  int missing = 0;
  for (int i = 0; i < n; ++i) {
    want[i] = (KeySym)strtoul(names[i], NULL, 0);
    int twice = 0;
    for (int j = 0; j < i; ++j) twice |= want[j] == want[i];
    if (!twice && !typed_by_a_key(map, first, count, per, want[i])) code[i] = -1, ++missing;
  }
  int spare = 0;
  for (int k = 0, i = 0; k < count; ++k) {
    int empty = !is_modifier(mods, first + k);
    for (int level = 0; level < per && empty; ++level) empty = map[k * per + level] == NoSymbol;
    if (!empty) continue;
    ++spare;
    while (i < n && code[i] != -1) ++i;
    if (i < n) code[i++] = first + k;
  }
  int status = 0;
  if (spare < missing) {
    printf("spare %d\n", spare);
    status = 3;
  } else {
    KeySym* row = calloc((size_t)per, sizeof *row);
    for (int i = 0; i < n; ++i) {
      if (code[i] <= 0) continue;
      for (int level = 0; level < per; ++level) row[level] = level < 2 ? want[i] : NoSymbol;
      XChangeKeyboardMapping(d, code[i], per, row, 1);
      printf("bound 0x%lx %d\n", (unsigned long)want[i], code[i]);
    }
    free(row);
    // The server has the new keys before this ends: it answered a request sent after them.
    XSync(d, False);
  }
  XFree(map);
  XFreeModifiermap(mods);
  free(want);
  free(code);
  XCloseDisplay(d);
  return status;
}

/* A requestor may be gone by the time its answer is written (it gave the owner up): an owner
 * lives on. */
static int ignore_x_error(Display* d, XErrorEvent* e) {
  (void)d, (void)e;
  return 0;
}

// Owns `selection` with a window of its own (X errors from requestors that went away are
// ignored, as real owners do) and says "owner" once it does; 0 when another kept it.
static Window take_selection(Display* d, Atom selection) {
  XSetErrorHandler(ignore_x_error);
  Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, selection, own, CurrentTime);
  if (XGetSelectionOwner(d, selection) != own) return 0;
  printf("owner\n");
  fflush(stdout);
  return own;
}

static void answer_request(Display* d, XSelectionRequestEvent* req, Atom property) {
  XSelectionEvent reply = {0};
  reply.type = SelectionNotify;
  reply.requestor = req->requestor;
  reply.selection = req->selection;
  reply.target = req->target;
  reply.time = req->time;
  reply.property = property;
  XSendEvent(d, req->requestor, False, 0, (XEvent*)&reply);
  XFlush(d);
}

static int is_text_target(Display* d, Atom target) {
  return target == XInternAtom(d, "UTF8_STRING", False) || target == XA_STRING ||
         target == XInternAtom(d, "text/plain;charset=utf-8", False) ||
         target == XInternAtom(d, "COMPOUND_TEXT", False) || target == XInternAtom(d, "TEXT", False);
}

enum { STREAM_PART = 65536, STREAM_MAX = 16 };

static int stream(Display* d, const char* selection_name, const char* count_path) {
  static char part[STREAM_PART];
  const char line[] = "endless-stream~\n";
  for (size_t i = 0; i < sizeof part; ++i) part[i] = line[i % (sizeof line - 1)];
  struct {
    Window requestor;
    Atom property, type;
  } transfers[STREAM_MAX];
  int count = 0;
  unsigned long long sent = 0;
  Atom selection = XInternAtom(d, selection_name, False);
  Atom targets = XInternAtom(d, "TARGETS", False);
  Atom incr = XInternAtom(d, "INCR", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  if (!take_selection(d, selection)) return 1;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == SelectionClear) return 0;
    if (ev.type == SelectionRequest) {
      XSelectionRequestEvent* req = &ev.xselectionrequest;
      Atom property = req->property == None ? req->target : req->property;
      if (req->target == targets) {
        Atom offered[] = {targets, utf8, XA_STRING};
        XChangeProperty(d, req->requestor, property, XA_ATOM, 32, PropModeReplace, (unsigned char*)offered, 3);
      } else if (is_text_target(d, req->target)) {
        // The transfer in parts starts once the requestor deletes the INCR property.
        XSelectInput(d, req->requestor, PropertyChangeMask);
        long at_least = STREAM_PART;
        XChangeProperty(d, req->requestor, property, incr, 32, PropModeReplace, (unsigned char*)&at_least, 1);
        int slot = count < STREAM_MAX ? count++ : STREAM_MAX - 1;
        transfers[slot].requestor = req->requestor;
        transfers[slot].property = property;
        transfers[slot].type = req->target == XA_STRING ? XA_STRING : utf8;
      } else {
        property = None;
      }
      answer_request(d, req, property);
      continue;
    }
    if (ev.type != PropertyNotify || ev.xproperty.state != PropertyDelete) continue;
    for (int i = 0; i < count; ++i) {
      if (transfers[i].requestor != ev.xproperty.window || transfers[i].property != ev.xproperty.atom) continue;
      XChangeProperty(d, transfers[i].requestor, transfers[i].property, transfers[i].type, 8, PropModeReplace,
                      (unsigned char*)part, (int)sizeof part);
      XFlush(d);
      sent += sizeof part;
      FILE* f = fopen(count_path, "w");
      if (f) {
        fprintf(f, "%llu\n", sent);
        fclose(f);
      }
    }
  }
}

static void put_utf8(unsigned long cp) {
  if (cp < 0x80) {
    putchar((int)cp);
  } else if (cp < 0x800) {
    putchar((int)(0xc0 | cp >> 6)), putchar((int)(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    putchar((int)(0xe0 | cp >> 12)), putchar((int)(0x80 | (cp >> 6 & 0x3f))), putchar((int)(0x80 | (cp & 0x3f)));
  } else {
    putchar((int)(0xf0 | cp >> 18)), putchar((int)(0x80 | (cp >> 12 & 0x3f)));
    putchar((int)(0x80 | (cp >> 6 & 0x3f))), putchar((int)(0x80 | (cp & 0x3f)));
  }
}

static int late_keys(Display* d) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
  XMapRaised(d, w);
  for (XEvent ev; XNextEvent(d, &ev), ev.type != MapNotify;) {
  }
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  printf("%lu\n", (unsigned long)w);
  fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  // Whoever typed has ended: its keys were queued for this client before this answer.
  XSync(d, False);
  int first, last, per = 0;
  XDisplayKeycodes(d, &first, &last);
  KeySym* map = NULL;
  while (XPending(d)) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MappingNotify && map) {
      XFree(map);
      map = NULL;
    }
    if (ev.type != KeyPress) continue;
    if (!map) map = XGetKeyboardMapping(d, (KeyCode)first, last - first + 1, &per);
    const KeySym* row = map + (ev.xkey.keycode - first) * per;
    KeySym sym = (ev.xkey.state & ShiftMask) && per > 1 && row[1] != NoSymbol ? row[1] : row[0];
    if (sym == XK_Return) putchar('\n');
    else if (sym == XK_Tab) putchar('\t');
    else if ((sym >= 0x20 && sym < 0x7f) || (sym >= 0xa0 && sym < 0x100)) put_utf8(sym);
    else if (sym >= 0x1000100 && sym <= 0x110ffff) put_utf8(sym - 0x1000000);
  }
  if (map) XFree(map);
  XCloseDisplay(d);
  return 0;
}

static int focus_order(Display* d, Window gone, Window takes) {
  XSelectInput(d, gone, StructureNotifyMask);
  XSelectInput(d, takes, FocusChangeMask);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  int unmapped = 0, focused = 0;
  while (!unmapped || !focused) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == UnmapNotify && ev.xunmap.window == gone && !unmapped) {
        unmapped = 1;
        printf("unmap\n");
      } else if (ev.type == FocusIn && ev.xfocus.window == takes && ev.xfocus.detail != NotifyPointer &&
                 ev.xfocus.mode != NotifyGrab && !focused) {
        focused = 1;
        printf("focus\n");
      }
      fflush(stdout);
    }
    if (unmapped && focused) break;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(d), &fds);
    FD_SET(0, &fds);
    if (select(ConnectionNumber(d) + 1, &fds, NULL, NULL, NULL) < 0) return 1;
    char buf[64];
    if (FD_ISSET(0, &fds) && read(0, buf, sizeof buf) <= 0) break;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  if (strcmp(argv[1], "grab") == 0 && argc == 4) {
    KeySym sym = XStringToKeysym(argv[2]);
    unsigned mods = 0;
    for (const char* m = argv[3]; *m; ++m) {
      if (*m == 'c') mods |= ControlMask;
      if (*m == 'a') mods |= Mod1Mask;
      if (*m == 's') mods |= ShiftMask;
      if (*m == 'w') mods |= Mod4Mask;
    }
    KeyCode code = XKeysymToKeycode(d, sym);
    unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    for (int i = 0; i < 4; ++i) {
      XGrabKey(d, code, mods | locks[i], DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    }
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
    return 0;
  }
  if (strcmp(argv[1], "window") == 0) {
    Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    XStoreName(d, other, "other-client");
    XMapRaised(d, other);
    XSync(d, False);
    printf("%lu\n", (unsigned long)other);
    fflush(stdout);
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
    return 0;
  }
  if (strcmp(argv[1], "own") == 0 && (argc == 4 || argc == 5)) {
    static char text[65536];
    size_t len = 0;
    ssize_t n;
    while (len < sizeof text && (n = read(0, text + len, sizeof text - len)) > 0) len += (size_t)n;
    Atom selection = XInternAtom(d, argv[2], False);
    Atom targets = XInternAtom(d, "TARGETS", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    long delay_ms = strtol(argv[3], NULL, 10);
    const char* first = argc == 5 ? argv[4] : "";
    int requests = 0;
    if (!take_selection(d, selection)) return 1;
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == SelectionClear) return 0;
      if (ev.type != SelectionRequest) continue;
      XSelectionRequestEvent* req = &ev.xselectionrequest;
      Atom property = req->property == None ? req->target : req->property;
      if (requests++ == 0 && (strcmp(first, "refuse") == 0 || strcmp(first, "empty") == 0)) {
        if (first[0] == 'e') {
          XChangeProperty(d, req->requestor, property, req->target, 8, PropModeReplace, (unsigned char*)"", 0);
        } else {
          property = None;
        }
        answer_request(d, req, property);
        printf("answered\n");
        fflush(stdout);
        continue;
      }
      if (delay_ms < 0) continue;
      struct timespec pause = {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
      nanosleep(&pause, NULL);
      if (req->target == targets) {
        Atom offered[] = {targets, utf8, XA_STRING};
        XChangeProperty(d, req->requestor, property, XA_ATOM, 32, PropModeReplace, (unsigned char*)offered, 3);
      } else if (req->target == utf8 || req->target == XA_STRING) {
        XChangeProperty(d, req->requestor, property, req->target, 8, PropModeReplace, (unsigned char*)text,
                        (int)len);
      } else {
        property = None;
      }
      answer_request(d, req, property);
      printf("answered\n");
      fflush(stdout);
    }
  }
  if (strcmp(argv[1], "stream") == 0 && argc == 4) return stream(d, argv[2], argv[3]);
  if (strcmp(argv[1], "autorepeat") == 0) {
    if (strcmp(argv[2], "off") == 0) XAutoRepeatOff(d);
    else XAutoRepeatOn(d);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
  }
  if (strcmp(argv[1], "bind") == 0) return bind_keysyms(d, argc - 2, argv + 2);
  if (strcmp(argv[1], "order") == 0 && argc == 4) {
    return focus_order(d, (Window)strtoul(argv[2], NULL, 0), (Window)strtoul(argv[3], NULL, 0));
  }
  if (strcmp(argv[1], "keys") == 0) return late_keys(d);
  Window w = (Window)strtoul(argv[2], NULL, 0);
  if (strcmp(argv[1], "close") == 0) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XSync(d, False);
    return 0;
  }
  if (strcmp(argv[1], "damage") == 0 && argc == 4) {
    int event_base, error_base;
    if (!XDamageQueryExtension(d, &event_base, &error_base)) {
      fprintf(stderr, "no DAMAGE extension\n");
      return 1;
    }
    double span = atof(argv[3]);
    XDamageCreate(d, w, XDamageReportRawRectangles);
    XSync(d, False);
    // The new damage object first reports the whole window once: not a change.
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
    }
    int count = 0;
    double start = now_ms();
    while (now_ms() - start < span) {
      while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == event_base + XDamageNotify) ++count;
      }
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(ConnectionNumber(d), &fds);
      struct timeval tv = {0, 20000};
      select(ConnectionNumber(d) + 1, &fds, NULL, NULL, &tv);
    }
    printf("damage %d\n", count);
    return 0;
  }
  if (strcmp(argv[1], "hints") == 0) {
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(d, w, &hints, &supplied) || !(hints.flags & PMinSize)) {
      printf("min none\n");
      return 1;
    }
    printf("min %d %d\n", hints.min_width, hints.min_height);
    return 0;
  }
  return 2;
}
