// Test helper: reads and closes the program's X11 windows as a window manager would see them.
//   x11-window list          one JSON line per top-level window that names its process: its inner size
//                            and, as the window manager placed it, its frame's top-left corner in root
//                            coordinates (frame_x, frame_y) and the work area of the screen
//   x11-window close ID      sends WM_DELETE_WINDOW, as the close button does
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json_string.h"

namespace {

Display* dpy;

// Windows of other processes come and go while we look (tests share one display): an error about a
// window that has just gone must not end the listing.
int ignore_error(Display*, XErrorEvent*) { return 0; }

std::vector<unsigned long> cardinals(Window w, const char* name, Atom type) {
  Atom actual;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1024, False, type, &actual, &format, &n, &after,
                         &data) == Success && data) {
    auto* v = reinterpret_cast<unsigned long*>(data);
    out.assign(v, v + n);
    XFree(data);
  }
  return out;
}

std::string utf8(Window w, const char* name) {
  Atom actual;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 4096, False,
                         XInternAtom(dpy, "UTF8_STRING", False), &actual, &format, &n, &after, &data) == Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

bool has_state(Window w, const char* state) {
  Atom want = XInternAtom(dpy, state, False);
  for (unsigned long a : cardinals(w, "_NET_WM_STATE", XA_ATOM)) {
    if (a == want) return true;
  }
  return false;
}

void list(Window w) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    Window c = children[i];
    auto pid = cardinals(c, "_NET_WM_PID", XA_CARDINAL);
    // GDK's hidden client-leader window names the process too; it is its own leader, real windows are not.
    auto leader = cardinals(c, "WM_CLIENT_LEADER", XA_WINDOW);
    const bool is_leader = leader.size() == 1 && leader[0] == c;
    if (!pid.empty() && !is_leader && !utf8(c, "_NET_WM_NAME").empty()) {
      XWindowAttributes attrs{};
      if (!XGetWindowAttributes(dpy, c, &attrs)) continue;
      XSizeHints hints{};
      long supplied = 0;
      XGetWMNormalHints(dpy, c, &hints, &supplied);
      auto motif = cardinals(c, "_MOTIF_WM_HINTS", XInternAtom(dpy, "_MOTIF_WM_HINTS", False));
      bool decorated = !(motif.size() >= 3 && (motif[0] & 2) && motif[2] == 0);
      // Where the window manager put it: the client's origin on the root, less the frame it drew around it.
      int x = 0, y = 0;
      Window child;
      XTranslateCoordinates(dpy, c, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
      auto extents = cardinals(c, "_NET_FRAME_EXTENTS", XA_CARDINAL);  // left, right, top, bottom
      if (extents.size() == 4) {
        x -= static_cast<int>(extents[0]);
        y -= static_cast<int>(extents[2]);
      }
      auto area = cardinals(DefaultRootWindow(dpy), "_NET_WORKAREA", XA_CARDINAL);  // x, y, w, h per desktop
      if (area.size() < 4) area = {0, 0, static_cast<unsigned long>(DisplayWidth(dpy, DefaultScreen(dpy))),
                                   static_cast<unsigned long>(DisplayHeight(dpy, DefaultScreen(dpy)))};
      std::printf(
          "{\"id\":%lu,\"pid\":%lu,\"title\":%s,\"mapped\":%s,\"width\":%d,\"height\":%d,\"min_width\":%d,"
          "\"min_height\":%d,\"maximized\":%s,\"fullscreen\":%s,\"decorated\":%s,\"frame_x\":%d,\"frame_y\":%d,"
          "\"workarea\":[%lu,%lu,%lu,%lu]}\n",
          c, pid[0], json_string(utf8(c, "_NET_WM_NAME")).c_str(), attrs.map_state == IsViewable ? "true" : "false",
          attrs.width, attrs.height, (hints.flags & PMinSize) ? hints.min_width : -1,
          (hints.flags & PMinSize) ? hints.min_height : -1,
          has_state(c, "_NET_WM_STATE_MAXIMIZED_VERT") && has_state(c, "_NET_WM_STATE_MAXIMIZED_HORZ") ? "true" : "false",
          has_state(c, "_NET_WM_STATE_FULLSCREEN") ? "true" : "false", decorated ? "true" : "false", x, y, area[0],
          area[1], area[2], area[3]);
    }
    list(c);
  }
  if (children) XFree(children);
}

}  // namespace

int main(int argc, char** argv) {
  dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "x11-window: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  if (argc >= 2 && std::strcmp(argv[1], "list") == 0) {
    // One consistent picture: nobody changes the window tree while it is read.
    XGrabServer(dpy);
    list(DefaultRootWindow(dpy));
    XUngrabServer(dpy);
  } else if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
    Window w = std::strtoul(argv[2], nullptr, 10);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &ev);
    XFlush(dpy);
  } else {
    std::fprintf(stderr, "usage: x11-window list | close ID\n");
    return 2;
  }
  XCloseDisplay(dpy);
  return 0;
}
