#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include "TouchSinks.h"
#include "beamora/ui/XErrors.h"

namespace kvtouch {
namespace {

// The primary contact is the pointer: its touch presses button 1, its moves move the pointer,
// its lift releases the button. Other contacts have no pointer to drive.
class XTestSink : public TouchSink {
 public:
  XTestSink(Display* display, int x, int y, int width, int height)
      : display_(display), x_(x), y_(y), width_(width), height_(height) {}
  ~XTestSink() override {
    if (primary_ >= 0) XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
    beamora::ui::CloseWatchedXDisplay(display_);
  }

  bool Report(uint8_t id, uint16_t x, uint16_t y, bool touching, bool* bad) override {
    *bad = id >= kMaxContacts;
    if (*bad) return false;
    if (primary_ < 0 && touching) {
      primary_ = id;
      Move(x, y);
      XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    } else if (primary_ == id) {
      Move(x, y);
      if (!touching) {
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        primary_ = -1;
      }
    }
    XFlush(display_);
    return true;
  }

 private:
  void Move(uint16_t x, uint16_t y) {
    const int px = x_ + static_cast<int>(int64_t{x} * width_ / (kAxisMax + 1));
    const int py = y_ + static_cast<int>(int64_t{y} * height_ / (kAxisMax + 1));
    XTestFakeMotionEvent(display_, DefaultScreen(display_), px, py, CurrentTime);
  }

  Display* display_;
  int x_, y_, width_, height_;
  int primary_ = -1;
};

}  // namespace

std::unique_ptr<TouchSink> MakeXTestSink(int monitor) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  // A session that ends under the sink must not end its host before the host's exit has run.
  beamora::ui::WatchXErrors(display);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    beamora::ui::CloseWatchedXDisplay(display);
    return nullptr;
  }
  const int screen = DefaultScreen(display);
  int x = 0, y = 0, width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  int count = 0;
  if (monitor >= 0 && XRRQueryExtension(display, &event, &error)) {
    XRRMonitorInfo* monitors = XRRGetMonitors(display, RootWindow(display, screen), False, &count);
    if (monitors != nullptr && monitor < count) {
      x = monitors[monitor].x;
      y = monitors[monitor].y;
      width = monitors[monitor].width;
      height = monitors[monitor].height;
    }
    if (monitors != nullptr) XRRFreeMonitors(monitors);
  }
  return std::make_unique<XTestSink>(display, x, y, width, height);
}

}  // namespace kvtouch
