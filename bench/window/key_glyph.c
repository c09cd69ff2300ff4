/* Times a key press until the glyph shows: real X input (XTest) and the window's pixels read
 * back (XGetImage) until they change, the way a user's eye would see the echo.
 *
 *   key-glyph WINDOW X Y W H COUNT
 *
 * WINDOW is the X window id, X Y W H the region of it that shows the terminal's text. For each
 * of COUNT rounds: wait until the region is still (no change for 200 ms) and a random further
 * 0-32 ms, press and release "a", and read the region back until it differs; then press
 * BackSpace and wait for that change too, so the line never grows. After the first round (a
 * warm-up) only the place the letter changed is read back, with a small margin. Prints one
 * line per round ("ms 12.345", the time from the press to the first changed picture) and
 * nothing else. The terminal's cursor must not blink (a blink would count as the echo).
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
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

typedef struct {
  Display* d;
  Window w;
  int x, y, width, height;
} Area;

/* The region's pixels, as one buffer the caller frees. */
static char* grab(const Area* r, size_t* size) {
  XImage* im = XGetImage(r->d, r->w, r->x, r->y, (unsigned)r->width, (unsigned)r->height, AllPlanes, ZPixmap);
  if (!im) {
    fprintf(stderr, "XGetImage failed\n");
    exit(1);
  }
  *size = (size_t)im->bytes_per_line * (size_t)im->height;
  char* copy = malloc(*size);
  memcpy(copy, im->data, *size);
  XDestroyImage(im);
  return copy;
}

/* Waits until the region has not changed for `quiet` ms; returns its picture. */
static char* settle(const Area* r, size_t* size, double quiet) {
  char* last = grab(r, size);
  double since = now_ms();
  while (now_ms() - since < quiet) {
    usleep(5000);
    size_t n;
    char* next = grab(r, &n);
    if (n != *size || memcmp(next, last, n) != 0) since = now_ms();
    free(last);
    last = next;
    *size = n;
  }
  return last;
}

static void press(Display* d, KeySym sym) {
  KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XFlush(d);
}

/* Presses the key and returns the ms until the region differs from `before` (-1 after 5 s). */
static double until_changed(const Area* r, KeySym sym, const char* before, size_t size) {
  double t0 = now_ms();
  press(r->d, sym);
  for (;;) {
    size_t n;
    char* img = grab(r, &n);
    int changed = n != size || memcmp(img, before, n) != 0;
    free(img);
    double t = now_ms() - t0;
    if (changed) return t;
    if (t > 5000) return -1;
  }
}

/* Narrows the region to what differs between two of its pictures, with a margin. */
static void narrow(Area* r, const char* a, const char* b, size_t size) {
  int bpl = (int)(size / (size_t)r->height);
  int x0 = r->width, y0 = r->height, x1 = -1, y1 = -1;
  for (int y = 0; y < r->height; y++)
    for (int x = 0; x < r->width; x++) {
      size_t o = (size_t)y * (size_t)bpl + (size_t)x * 4;
      if (memcmp(a + o, b + o, 4) != 0) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
    }
  if (x1 < 0) return;
  const int margin = 6;
  x0 = x0 > margin ? x0 - margin : 0;
  y0 = y0 > margin ? y0 - margin : 0;
  x1 = x1 + margin < r->width ? x1 + margin : r->width - 1;
  y1 = y1 + margin < r->height ? y1 + margin : r->height - 1;
  r->x += x0;
  r->y += y0;
  r->width = x1 - x0 + 1;
  r->height = y1 - y0 + 1;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: key-glyph WINDOW X Y W H COUNT\n");
    return 2;
  }
  Area r;
  r.d = XOpenDisplay(NULL);
  if (!r.d) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  int ev, er, maj, min;
  if (!XTestQueryExtension(r.d, &ev, &er, &maj, &min)) {
    fprintf(stderr, "no XTEST\n");
    return 1;
  }
  r.w = (Window)strtoul(argv[1], NULL, 0);
  r.x = atoi(argv[2]);
  r.y = atoi(argv[3]);
  r.width = atoi(argv[4]);
  r.height = atoi(argv[5]);
  int count = atoi(argv[6]);
  srand((unsigned)now_ms());
  for (int i = 0; i < count; ++i) {
    size_t size;
    char* before = settle(&r, &size, 200);
    /* A typist's keys fall anywhere on the terminal's 16 ms output tick; a press a fixed
     * time after the last change would keep landing at one place on it. */
    usleep((useconds_t)(rand() % 32000));
    double ms = until_changed(&r, XK_a, before, size);
    if (ms < 0) {
      free(before);
      fprintf(stderr, "no echo within 5 s\n");
      return 1;
    }
    printf("ms %.3f\n", ms);
    fflush(stdout);
    size_t after_size;
    char* after = settle(&r, &after_size, 200);
    if (i == 0 && after_size == size) {
      /* From the second round on only the letter's place is read back: reading the whole
       * terminal at every look kept the X server busy copying megabytes, and the window's
       * own drawing waited behind it (a whole-terminal region added 10-15 ms to the window's
       * figure, more for the larger region). */
      narrow(&r, before, after, size);
      free(after);
      after = settle(&r, &after_size, 200);
    }
    free(before);
    before = after;
    size = after_size;
    if (until_changed(&r, XK_BackSpace, before, size) < 0) {
      free(before);
      fprintf(stderr, "BackSpace showed nothing within 5 s\n");
      return 1;
    }
    free(before);
  }
  return 0;
}
