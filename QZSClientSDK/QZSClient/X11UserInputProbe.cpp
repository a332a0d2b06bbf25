#include <X11/Xlib.h>

#include "UserInputProbe.h"
#include "beamora/ui/XErrors.h"

namespace {

class X11UserInputProbe : public UserInputProbe {
 public:
  // A session that ends under the probe must not end the process before its exit has run.
  X11UserInputProbe() : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) beamora::ui::WatchXErrors(display_);
  }
  ~X11UserInputProbe() override {
    if (display_ != nullptr) beamora::ui::CloseWatchedXDisplay(display_);
  }
  X11UserInputProbe(const X11UserInputProbe&) = delete;
  X11UserInputProbe& operator=(const X11UserInputProbe&) = delete;

  bool CursorPosition(int* x, int* y) override {
    unsigned int mask = 0;
    return Query(x, y, &mask);
  }

  bool AnyKeyDown() override {
    if (display_ == nullptr) return false;
    // Mouse buttons count as keys, as the virtual-key table that the idle rule was made for
    // holds them too.
    int x = 0, y = 0;
    unsigned int mask = 0;
    if (Query(&x, &y, &mask) &&
        (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0) {
      return true;
    }
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (char byte : keys) {
      if (byte != 0) return true;
    }
    return false;
  }

 private:
  bool Query(int* x, int* y, unsigned int* mask) {
    if (display_ == nullptr) return false;
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    return XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, x, y, &wx, &wy,
                         mask) != 0;
  }

  Display* display_;
};

}  // namespace

std::unique_ptr<UserInputProbe> MakeX11UserInputProbe() {
  return std::make_unique<X11UserInputProbe>();
}
