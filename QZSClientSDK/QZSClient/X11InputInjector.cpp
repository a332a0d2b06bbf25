#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

#include "InputInjector.h"
#include "InputKeys.h"
#include "beamora/ui/XErrors.h"

namespace remote_input {
namespace {

// Most spare keycodes used in turn for typed characters.
constexpr size_t kMaxSpareKeycodes = 16;

class X11InputInjector : public InputInjector {
 public:
  X11InputInjector() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    // A session that ends under the injector must not end the process before its exit has run.
    beamora::ui::WatchXErrors(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      beamora::ui::CloseWatchedXDisplay(display_);
      display_ = nullptr;
      return;
    }
    FindSpareKeycodes();
  }
  ~X11InputInjector() override {
    if (display_ == nullptr) return;
    // Give the spare keycodes back their empty mapping.
    for (size_t i = 0; i < spares_.size(); ++i) {
      if (spare_syms_[i] == NoSymbol) continue;
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display_, spares_[i], 2, none, 1);
    }
    XSync(display_, False);
    beamora::ui::CloseWatchedXDisplay(display_);
  }
  X11InputInjector(const X11InputInjector&) = delete;
  X11InputInjector& operator=(const X11InputInjector&) = delete;

  bool SendKey(const KeyInput& key) override {
    if (display_ == nullptr) return false;
    const bool press = (key.flags & kKeyUp) == 0;
    if (key.flags & kKeyUnicode) return TypeCharacter(key.scan, press);
    KeyCode code = 0;
    if (key.flags & kKeyScanCode) {
      const int evdev = ScanToEvdev(key);
      if (evdev < 0) return false;
      code = static_cast<KeyCode>(evdev + 8);
    } else {
      const KeySym sym = VirtualKeyToKeysym(key.virtual_key);
      if (sym == NoSymbol) return false;
      code = XKeysymToKeycode(display_, sym);
      if (code == 0) return TypeKeysym(sym, press);
    }
    XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
    XFlush(display_);
    return true;
  }

  bool SendMouse(const MouseInput& mouse) override {
    if (display_ == nullptr) return false;
    if (mouse.flags & kMouseMove) {
      if (mouse.flags & kMouseAbsolute) {
        const ScreenRect area = (mouse.flags & kMouseVirtualDesk) ? VirtualDesk() : PrimaryScreen();
        if (area.width <= 0 || area.height <= 0) return false;
        const int x = area.x + static_cast<int>(int64_t{mouse.dx} * area.width / 65536);
        const int y = area.y + static_cast<int>(int64_t{mouse.dy} * area.height / 65536);
        XTestFakeMotionEvent(display_, DefaultScreen(display_),
                             std::clamp(x, area.x, area.x + area.width - 1),
                             std::clamp(y, area.y, area.y + area.height - 1), CurrentTime);
      } else if (mouse.dx != 0 || mouse.dy != 0) {
        XTestFakeRelativeMotionEvent(display_, mouse.dx, mouse.dy, CurrentTime);
      }
    }
    const struct {
      uint32_t down, up;
      unsigned button;
    } buttons[] = {{kMouseLeftDown, kMouseLeftUp, 1},
                   {kMouseRightDown, kMouseRightUp, 3},
                   {kMouseMiddleDown, kMouseMiddleUp, 2}};
    for (const auto& b : buttons) {
      if (mouse.flags & b.down) XTestFakeButtonEvent(display_, b.button, True, CurrentTime);
      if (mouse.flags & b.up) XTestFakeButtonEvent(display_, b.button, False, CurrentTime);
    }
    if ((mouse.flags & kMouseWheel) && mouse.wheel != 0) {
      const unsigned button = mouse.wheel > 0 ? 4 : 5;
      const int clicks = std::max(1, std::abs(mouse.wheel) / kWheelDelta);
      for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
      }
    }
    XFlush(display_);
    return true;
  }

  std::vector<ScreenRect> Monitors() override {
    std::vector<ScreenRect> rects;
    if (display_ == nullptr) return rects;
    int event_base = 0, error_base = 0, count = 0;
    if (!XRRQueryExtension(display_, &event_base, &error_base)) return rects;
    XRRMonitorInfo* monitors = XRRGetMonitors(display_, DefaultRootWindow(display_), False, &count);
    if (monitors == nullptr) return rects;
    for (int i = 0; i < count; ++i) {
      rects.push_back({monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
    }
    primary_ = 0;
    for (int i = 0; i < count; ++i) {
      if (monitors[i].primary) {
        primary_ = i;
        break;
      }
    }
    XRRFreeMonitors(monitors);
    return rects;
  }

  ScreenRect PrimaryScreen() override {
    if (display_ == nullptr) return {};
    const std::vector<ScreenRect> monitors = Monitors();
    if (!monitors.empty()) return monitors[std::min<size_t>(primary_, monitors.size() - 1)];
    return WholeScreen();
  }

  bool PointerPosition(int* x, int* y) override {
    if (display_ == nullptr) return false;
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    // A round trip: the server has carried out the input queued before it answers.
    return XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, x, y, &wx, &wy,
                         &mask) != False;
  }

  bool ReadLockStates(LockStates* states) override {
    if (display_ == nullptr) return false;
    const struct {
      const char* name;
      std::optional<bool>* out;
    } indicators[] = {
        {"Num Lock", &states->num}, {"Caps Lock", &states->caps}, {"Scroll Lock", &states->scroll}};
    for (const auto& ind : indicators) {
      Bool on = False;
      const Atom atom = XInternAtom(display_, ind.name, False);
      if (!XkbGetNamedIndicator(display_, atom, nullptr, &on, nullptr, nullptr)) on = False;
      *ind.out = on != False;
    }
    return true;
  }

 private:
  ScreenRect WholeScreen() {
    const int screen = DefaultScreen(display_);
    return {0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  }

  // The virtual desktop (the whole screen without monitors).
  ScreenRect VirtualDesk() {
    const std::vector<ScreenRect> monitors = Monitors();
    return monitors.empty() ? WholeScreen() : VirtualDeskOf(monitors);
  }

  void FindSpareKeycodes() {
    int min_code = 0, max_code = 0, per = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                       max_code - min_code + 1, &per);
    if (syms == nullptr) return;
    // From the top: the high keycodes are the ones no keyboard sends.
    for (int code = max_code; code >= min_code && spares_.size() < kMaxSpareKeycodes; --code) {
      const KeySym* row = syms + static_cast<size_t>(code - min_code) * per;
      if (std::all_of(row, row + per, [](KeySym s) { return s == NoSymbol; })) {
        spares_.push_back(static_cast<KeyCode>(code));
      }
    }
    XFree(syms);
    spare_syms_.assign(spares_.size(), NoSymbol);
  }

  bool TypeCharacter(uint32_t cp, bool press) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    return TypeKeysym(CodePointToKeysym(cp), press);
  }

  // Presses or releases sym on a spare keycode mapped to it. A release goes to the keycode the
  // press used.
  bool TypeKeysym(KeySym sym, bool press) {
    if (spares_.empty()) return false;
    size_t slot = spares_.size();
    for (size_t i = 0; i < spares_.size(); ++i) {
      if (spare_syms_[i] == sym) slot = i;
    }
    if (slot == spares_.size()) {
      if (!press) return false;
      slot = next_spare_;
      next_spare_ = (next_spare_ + 1) % spares_.size();
      KeySym pair[2] = {sym, sym};
      XChangeKeyboardMapping(display_, spares_[slot], 2, pair, 1);
      spare_syms_[slot] = sym;
      // The new mapping must be in place before the key event that uses it.
      XSync(display_, False);
    }
    XTestFakeKeyEvent(display_, spares_[slot], press ? True : False, CurrentTime);
    XFlush(display_);
    return true;
  }

  Display* display_;
  std::vector<KeyCode> spares_;
  std::vector<KeySym> spare_syms_;
  size_t next_spare_ = 0;
  size_t primary_ = 0;
};

}  // namespace

std::unique_ptr<InputInjector> MakeX11InputInjector() {
  return std::make_unique<X11InputInjector>();
}

}  // namespace remote_input
