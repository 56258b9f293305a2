/* A small X11 client for end-to-end tests: find windows by title, read their
 * geometry, map state, size hints and window-manager state, and send them
 * close requests. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/time.h>

/* Walks the window tree depth first and prints each window whose name equals title exactly, so
   there may be several lines or none. */
static void find(Display* d, Window w, const char* title) {
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    if (strcmp(name, title) == 0) printf("0x%lx\n", w);
    XFree(name);
  }
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) find(d, children[i], title);
    if (children) XFree(children);
  }
}

/* The atoms of a window's _NET_WM_STATE, as a JSON list of their names. */
static void print_net_state(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = NULL;
  printf("[");
  /* The length 64 counts 32-bit units, so at most 64 atoms are read. */
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &type, &format, &n,
                         &after, &data) == Success &&
      data && format == 32) {
    /* Xlib hands out format 32 data as an array of long, even where long has 64 bits, so the cast
       to Atom fits. */
    Atom* atoms = (Atom*)data;
    for (unsigned long i = 0; i < n; ++i) {
      char* name = XGetAtomName(d, atoms[i]);
      printf("%s\"%s\"", i ? ", " : "", name ? name : "");
      if (name) XFree(name);
    }
  }
  if (data) XFree(data);
  printf("]");
}

/* _NET_FRAME_EXTENTS (left, right, top, bottom), zeros when unset. */
static void print_frame(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = NULL;
  long e[4] = {0, 0, 0, 0};
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type, &format,
                         &n, &after, &data) == Success &&
      data && format == 32 && n == 4) {
    for (int i = 0; i < 4; ++i) e[i] = ((long*)data)[i];
  }
  if (data) XFree(data);
  printf("[%ld, %ld, %ld, %ld]", e[0], e[1], e[2], e[3]);
}

/* Prints every top-level window mapped within the next SECONDS, one id a line,
 * after a line "ready". */
static void watch(Display* d, double seconds) {
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  /* Makes sure the server has the selection before ready is printed, so a window opened after that
     line is not missed. */
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);
  struct timeval end, now;
  gettimeofday(&end, NULL);
  end.tv_sec += (long)seconds;
  /* tv_usec may pass one million here; the subtraction below still comes out right. With 2.5
     seconds from 10 s 700000 us, the end is 12 s 1200000 us and the first difference is 2500000
     us. */
  end.tv_usec += (long)((seconds - (long)seconds) * 1e6);
  for (;;) {
    /* Events already read into Xlib's queue do not wake select, so the queue is emptied before
       each wait. */
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && e.xmap.event == root) {
        printf("0x%lx\n", e.xmap.window);
        fflush(stdout);
      }
    }
    gettimeofday(&now, NULL);
    long left_us = (end.tv_sec - now.tv_sec) * 1000000L + (end.tv_usec - now.tv_usec);
    if (left_us <= 0) return;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(d), &fds);
    struct timeval wait = {left_us / 1000000L, left_us % 1000000L};
    select(ConnectionNumber(d) + 1, &fds, NULL, NULL, &wait);
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: x11tool find TITLE | watch SECONDS | info ID | close ID | moveresize ID X Y W H\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "x11tool: cannot open display\n");
    return 1;
  }
  if (strcmp(argv[1], "watch") == 0) {
    watch(d, atof(argv[2]));
  } else if (strcmp(argv[1], "find") == 0) {
    find(d, DefaultRootWindow(d), argv[2]);
  } else if (strcmp(argv[1], "info") == 0) {
    /* Base 0 accepts the 0x form that find and watch print. */
    Window w = (Window)strtoul(argv[2], NULL, 0);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return 1;
    int x = 0, y = 0;
    Window child;
    /* Attribute coordinates are relative to the parent, which may be a window manager's frame, so
       the origin is translated to the root. */
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    XSizeHints hints;
    long supplied = 0;
    int min_w = 0, min_h = 0;
    /* Unless the minimum size is flagged, its fields mean nothing and the zeros stay. */
    if (XGetWMNormalHints(d, w, &hints, &supplied) && (hints.flags & PMinSize)) {
      min_w = hints.min_width;
      min_h = hints.min_height;
    }
    printf(
        "{\"mapped\": %s, \"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d, \"min_width\": %d, \"min_height\": "
        "%d, \"net_state\": ",
        a.map_state == IsViewable ? "true" : "false", x, y, a.width, a.height, min_w, min_h);
    print_net_state(d, w);
    printf(", \"frame\": ");
    print_frame(d, w);
    printf("}\n");
  } else if (strcmp(argv[1], "moveresize") == 0 && argc == 7) {
    /* The seven arguments are the program name, the command, the id and four numbers; with another
       count the command falls through to status 2. */
    Window w = (Window)strtoul(argv[2], NULL, 0);
    XMoveResizeWindow(d, w, atoi(argv[3]), atoi(argv[4]), (unsigned)atoi(argv[5]), (unsigned)atoi(argv[6]));
    XSync(d, False);
  } else if (strcmp(argv[1], "close") == 0) {
    Window w = (Window)strtoul(argv[2], NULL, 0);
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    /* WM_DELETE_WINDOW wrapped in WM_PROTOCOLS is the request a window manager sends; the client
       decides what to do with it, so the window may stay open. */
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    /* With an empty event mask the server delivers to the client that created the window. */
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
  } else {
    return 2;
  }
  XCloseDisplay(d);
  return 0;
}
