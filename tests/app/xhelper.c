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
 *   xhelper own SELECTION MS   owns the selection (PRIMARY or CLIPBOARD) with the text read
 *                              from standard input, prints "owner" and answers every request
 *                              for it MS milliseconds after it came, as a busy program does;
 *                              with MS -1 it answers none, as a program that hangs.
 */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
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
  if (strcmp(argv[1], "own") == 0 && argc == 4) {
    static char text[65536];
    size_t len = 0;
    ssize_t n;
    while (len < sizeof text && (n = read(0, text + len, sizeof text - len)) > 0) len += (size_t)n;
    Atom selection = XInternAtom(d, argv[2], False);
    Atom targets = XInternAtom(d, "TARGETS", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    long delay_ms = strtol(argv[3], NULL, 10);
    Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, own, CurrentTime);
    if (XGetSelectionOwner(d, selection) != own) return 1;
    printf("owner\n");
    fflush(stdout);
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == SelectionClear) return 0;
      if (ev.type != SelectionRequest) continue;
      XSelectionRequestEvent* req = &ev.xselectionrequest;
      if (delay_ms < 0) continue;
      struct timespec pause = {delay_ms / 1000, (delay_ms % 1000) * 1000000L};
      nanosleep(&pause, NULL);
      XSelectionEvent reply = {0};
      reply.type = SelectionNotify;
      reply.requestor = req->requestor;
      reply.selection = req->selection;
      reply.target = req->target;
      reply.time = req->time;
      reply.property = req->property == None ? req->target : req->property;
      if (req->target == targets) {
        Atom offered[] = {targets, utf8, XA_STRING};
        XChangeProperty(d, req->requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        (unsigned char*)offered, 3);
      } else if (req->target == utf8 || req->target == XA_STRING) {
        XChangeProperty(d, req->requestor, reply.property, req->target, 8, PropModeReplace,
                        (unsigned char*)text, (int)len);
      } else {
        reply.property = None;
      }
      XSendEvent(d, req->requestor, False, 0, (XEvent*)&reply);
      XFlush(d);
    }
  }
  if (strcmp(argv[1], "autorepeat") == 0) {
    if (strcmp(argv[2], "off") == 0) XAutoRepeatOff(d);
    else XAutoRepeatOn(d);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
  }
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
