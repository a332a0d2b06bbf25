#include "X11MarkedWindows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstring>

#include "shotrkit/CaptureLayer.h"

namespace {

constexpr char kCaptureLayerAtom[] = "_BEAMORA_CAPTURE_LAYER";

// The windows marked for the capture layer, as listed on the root window.
std::vector<Window> ReadCaptureLayerMarks(Display* dpy, Atom atom) {
  std::vector<Window> marks;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 4096, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_WINDOW && format == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);  // format 32 is long
    marks.assign(ids, ids + count);
  }
  if (data != nullptr) XFree(data);
  return marks;
}

// The child of the root window that holds w (w itself for a top-level window); 0 when w is gone.
Window TopLevelOf(Display* dpy, Window w) {
  const Window root = DefaultRootWindow(dpy);
  for (int depth = 0; depth < 16; ++depth) {
    Window root_ret = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, w, &root_ret, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
  return 0;
}

}  // namespace

void X11MarkedWindows::Start(X11Connection& conn, const X11Target& target, bool capture_layered) {
  Stop();
  Display* dpy = conn.get();
  if (capture_layered || target.drawable != DefaultRootWindow(dpy)) return;
  conn_ = &conn;
  target_ = target;
  // The list of marks is read again only when it changes.
  atom_ = XInternAtom(dpy, kCaptureLayerAtom, False);
  XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
  int composite_event = 0, composite_error = 0;
  have_composite_ = XCompositeQueryExtension(dpy, &composite_event, &composite_error);
  stale_ = true;
  marks_.clear();
}

void X11MarkedWindows::Stop() {
  if (conn_ != nullptr && conn_->IsOpen() && redirected_)
    XCompositeUnredirectSubwindows(conn_->get(), DefaultRootWindow(conn_->get()),
                                   CompositeRedirectAutomatic);
  redirected_ = false;
  marks_.clear();
  composed_.clear();
  conn_ = nullptr;
}

bool X11MarkedWindows::OnEvent(const XEvent& event) {
  if (conn_ == nullptr || event.type != PropertyNotify || event.xproperty.atom != atom_)
    return false;
  stale_ = true;
  return true;
}

std::vector<DirtyRect> X11MarkedWindows::MarkedAreas(std::vector<Window>& marked_tops) {
  Display* dpy = conn_->get();
  std::vector<DirtyRect> areas;
  const DirtyRect whole{0, 0, target_.width - 1, target_.height - 1};
  for (const Window mark : marks_) {
    const Window top = TopLevelOf(dpy, mark);
    XWindowAttributes a{};
    if (top == 0 || !XGetWindowAttributes(dpy, top, &a) || a.map_state != IsViewable) continue;
    marked_tops.push_back(top);
    const int w = a.width + 2 * a.border_width, h = a.height + 2 * a.border_width;
    const DirtyRect area =
        Clip({a.x - target_.x, a.y - target_.y, a.x - target_.x + w - 1, a.y - target_.y + h - 1},
             whole);
    if (!area.IsEmpty()) areas.push_back(area);
  }
  conn_->TakeError();  // a mark of a window that is gone is no error
  return areas;
}

void X11MarkedWindows::LeaveOut(uint8_t* picture, long stride, std::vector<DirtyRect>& composed) {
  if (conn_ == nullptr) return;
  Display* dpy = conn_->get();
  const Window root = DefaultRootWindow(dpy);
  if (stale_) {
    marks_ = ReadCaptureLayerMarks(dpy, atom_);
    stale_ = false;
  }
  if (marks_.empty()) return;
  if (have_composite_ && !redirected_) {
    // Every top-level window keeps its own whole picture from now on (the server still shows
    // them as before), so what lies under a marked window can be read.
    XCompositeRedirectSubwindows(dpy, root, CompositeRedirectAutomatic);
    redirected_ = true;
  }
  std::vector<Window> marked_tops;
  const std::vector<DirtyRect> areas = MarkedAreas(marked_tops);
  if (areas.empty()) return;

  Window root_ret = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, root, &root_ret, &parent, &children, &count)) return;
  std::vector<Window> stack(children, children + count);  // bottom to top
  if (children != nullptr) XFree(children);

  for (const DirtyRect& area : areas) {
    const int aw = area.right - area.left + 1, ah = area.bottom - area.top + 1;
    composed_.assign(size_t(aw) * ah * 4, 0);  // black where no window lies
    for (const Window w : stack) {
      if (std::find(marked_tops.begin(), marked_tops.end(), w) != marked_tops.end()) continue;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable ||
          a.c_class != InputOutput)
        continue;
      const int wx = a.x + a.border_width - target_.x, wy = a.y + a.border_width - target_.y;
      const DirtyRect part = Clip({wx, wy, wx + a.width - 1, wy + a.height - 1}, area);
      if (part.IsEmpty()) continue;
      // Without Composite the server keeps no picture of a covered window: black stays.
      if (!have_composite_) continue;
      const int pw = part.right - part.left + 1, ph = part.bottom - part.top + 1;
      XImage* image = XGetImage(dpy, w, part.left - wx, part.top - wy, unsigned(pw), unsigned(ph),
                                AllPlanes, ZPixmap);
      if (image == nullptr) continue;
      if (image->bits_per_pixel == 32) {
        for (int y = 0; y < ph; ++y)
          std::memcpy(
              &composed_[(size_t(part.top - area.top + y) * aw + (part.left - area.left)) * 4],
              image->data + long(y) * image->bytes_per_line, size_t(pw) * 4);
      }
      XDestroyImage(image);
    }
    conn_->TakeError();  // a window that went away meanwhile leaves its part as it was
    // Only a change becomes damage: a still screen under a marked window stays still.
    bool changed = false;
    for (int y = 0; y < ah; ++y) {
      uint8_t* row = picture + long(area.top + y) * stride + long(area.left) * 4;
      const uint8_t* want = &composed_[size_t(y) * aw * 4];
      if (std::memcmp(row, want, size_t(aw) * 4) == 0) continue;
      std::memcpy(row, want, size_t(aw) * 4);
      changed = true;
    }
    if (changed) composed.push_back(area);
  }
}

bool SetCaptureLayerMark(HWND window, bool marked) {
  const unsigned long id = XWindowFor(window);
  if (id == 0) return false;
  X11Connection conn;
  if (!conn.IsOpen()) return false;
  Display* dpy = conn.get();
  const Window root = DefaultRootWindow(dpy);
  const Atom atom = XInternAtom(dpy, kCaptureLayerAtom, False);
  // The list is shared by every process on the display: read, change and write it in one piece.
  XGrabServer(dpy);
  std::vector<Window> marks = ReadCaptureLayerMarks(dpy, atom);
  std::vector<unsigned long> kept;
  for (const Window w : marks) {
    XWindowAttributes a{};
    if (w == id || !XGetWindowAttributes(dpy, w, &a)) continue;  // its own, or a window gone
    kept.push_back(w);
  }
  conn.TakeError();
  if (marked) kept.push_back(id);
  if (kept.empty()) {
    XDeleteProperty(dpy, root, atom);
  } else {
    XChangeProperty(dpy, root, atom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kept.data()), int(kept.size()));
  }
  XUngrabServer(dpy);
  return conn.SyncErrors() == 0;
}
