/*
 * Paints the test desktop picture onto the default X display's root window. It uploads the picture
 * into a pixmap, makes that pixmap the root background, and closes the connection.
 */
#include "RootPicture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "DesktopPicture.h"

namespace beamora::test {

bool PaintRootPicture(int* width, int* height, std::string* error) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    *error = "cannot open the X display";
    return false;
  }
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const int depth = DefaultDepth(dpy, screen);
  *width = DisplayWidth(dpy, screen);
  *height = DisplayHeight(dpy, screen);
  // The XImage below reads these bytes as 32-bit pixels in rows of width*4 bytes, so the picture
  // must be exactly width x height in that layout.
  std::vector<uint8_t> pixels = beamora::test::DesktopPicture(*width, *height);
  const Pixmap pixmap = XCreatePixmap(dpy, root, *width, *height, depth);
  XImage* image =
      XCreateImage(dpy, DefaultVisual(dpy, screen), depth, ZPixmap, 0,
                   reinterpret_cast<char*>(pixels.data()), *width, *height, 32, *width * 4);
  GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
  XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, *width, *height);
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  XFreeGC(dpy, gc);
  // The root keeps its own reference to its background, so the pixmap can be freed right after;
  // XClearWindow repaints the root with the new background.
  XSetWindowBackgroundPixmap(dpy, root, pixmap);
  XClearWindow(dpy, root);
  XFreePixmap(dpy, pixmap);
  // XSync waits until the server has processed every request before the connection closes.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

}  // namespace beamora::test
