// Remote input on a Wayland desktop: a remote-desktop session of the desktop portal (which asks
// the user first, every time) or, without a portal, mutter's own (no dialog) carries pointer and
// keys into the compositor as from a device of its own. Absolute positions go to the screen-cast
// stream of the monitor they fall on, so the session records every monitor (nobody reads those
// streams; they only name the monitors).

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "InputInjector.h"
#include "InputKeys.h"
#include "beamora/remotedesktop/MutterSession.h"
#include "beamora/remotedesktop/PortalSession.h"

namespace remote_input {
namespace {

namespace rd = beamora::remotedesktop;

// evdev button codes.
constexpr int32_t kBtnLeft = 0x110;
constexpr int32_t kBtnRight = 0x111;
constexpr int32_t kBtnMiddle = 0x112;

class WaylandInputInjector : public InputInjector {
 public:
  WaylandInputInjector() {
    // Without mutter's monitor list only the portal can say where the monitors are.
    if (rd::ListMonitors(&monitors_) != 0) monitors_.clear();
    if (monitors_.empty() && !rd::PortalRemoteDesktopAvailable()) return;
    rd::SessionOptions options;
    options.input = true;
    for (const rd::Monitor& m : monitors_) options.connectors.push_back(m.connector);
    int result = 0;
    session_ = rd::OpenDesktopSession(options, &result);
    if (!session_) {
      monitors_.clear();
      return;
    }
    const std::vector<rd::CastStream> streams = session_->Streams();
    for (size_t i = 0; i < monitors_.size(); ++i) stream_of_.push_back(i);
    if (std::string_view(session_->Kind()) == "portal") {
      // The user shared the monitors they chose, in an order of the portal's: positions go to
      // the streams as the portal laid them out, numbered as the capture source numbers them
      // where only the portal tells of monitors.
      monitors_.clear();
      stream_of_.clear();
      for (const rd::CastStream& s : rd::InLayoutOrder(streams)) {
        const auto at = std::find_if(streams.begin(), streams.end(),
                                     [&s](const rd::CastStream& t) { return t.node == s.node; });
        monitors_.push_back({"", s.x, s.y, s.width, s.height, monitors_.empty()});
        stream_of_.push_back(size_t(at - streams.begin()));
      }
    }
  }

  bool SendKey(const KeyInput& key) override {
    if (!(session_ && session_->IsOpen())) return false;
    const bool press = (key.flags & kKeyUp) == 0;
    if (key.flags & kKeyUnicode) {
      const uint32_t cp = key.scan;
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      return session_->KeyboardKeysym(CodePointToKeysym(cp), press) == 0;
    }
    if (key.flags & kKeyScanCode) {
      const int evdev = ScanToEvdev(key);
      return evdev >= 0 && session_->KeyboardKeycode(uint32_t(evdev), press) == 0;
    }
    const uint32_t sym = VirtualKeyToKeysym(key.virtual_key);
    return sym != 0 && session_->KeyboardKeysym(sym, press) == 0;
  }

  bool SendMouse(const MouseInput& mouse) override {
    if (!(session_ && session_->IsOpen())) return false;
    bool ok = true;
    if (mouse.flags & kMouseMove) {
      if (mouse.flags & kMouseAbsolute) {
        const ScreenRect area =
            (mouse.flags & kMouseVirtualDesk) ? VirtualDeskOf(Monitors()) : PrimaryScreen();
        if (area.width <= 0 || area.height <= 0) return false;
        const int x = std::clamp(area.x + int(int64_t{mouse.dx} * area.width / 65536), area.x,
                                 area.x + area.width - 1);
        const int y = std::clamp(area.y + int(int64_t{mouse.dy} * area.height / 65536), area.y,
                                 area.y + area.height - 1);
        ok = MoveTo(x, y);
      } else if (mouse.dx != 0 || mouse.dy != 0) {
        ok = session_->PointerMotionRelative(mouse.dx, mouse.dy) == 0;
        if (known_) {
          // Where the compositor keeps it: on the desktop.
          const ScreenRect desk = VirtualDeskOf(Monitors());
          x_ = std::clamp(x_ + mouse.dx, desk.x, desk.x + desk.width - 1);
          y_ = std::clamp(y_ + mouse.dy, desk.y, desk.y + desk.height - 1);
        }
      }
    }
    const struct {
      uint32_t down, up;
      int32_t button;
    } buttons[] = {{kMouseLeftDown, kMouseLeftUp, kBtnLeft},
                   {kMouseRightDown, kMouseRightUp, kBtnRight},
                   {kMouseMiddleDown, kMouseMiddleUp, kBtnMiddle}};
    for (const auto& b : buttons) {
      if (mouse.flags & b.down) ok = session_->PointerButton(b.button, true) == 0 && ok;
      if (mouse.flags & b.up) ok = session_->PointerButton(b.button, false) == 0 && ok;
    }
    if ((mouse.flags & kMouseWheel) && mouse.wheel != 0) {
      // Up (away from the user) is positive here and negative on Wayland's vertical axis.
      const int clicks = std::max(1, std::abs(mouse.wheel) / kWheelDelta);
      ok = session_->PointerAxisDiscrete(0, mouse.wheel > 0 ? -clicks : clicks) == 0 && ok;
    }
    return ok;
  }

  std::vector<ScreenRect> Monitors() override {
    std::vector<ScreenRect> rects;
    for (const rd::Monitor& m : monitors_) rects.push_back({m.x, m.y, m.width, m.height});
    return rects;
  }

  ScreenRect PrimaryScreen() override {
    if (monitors_.empty()) return {};
    const auto primary = std::find_if(monitors_.begin(), monitors_.end(),
                                      [](const rd::Monitor& m) { return m.primary; });
    const rd::Monitor& m = primary != monitors_.end() ? *primary : monitors_.front();
    return {m.x, m.y, m.width, m.height};
  }

  // The compositor does not tell where its pointer is: known once an absolute move put it.
  bool PointerPosition(int* x, int* y) override {
    if (!known_) return false;
    *x = x_;
    *y = y_;
    return true;
  }

  // The lock keys as the remote-desktop session tells them: mutter's own session keeps Caps
  // Lock and Num Lock, the portal's none. A Wayland client of ours would hear of them only
  // while it holds the keyboard focus, which the user's windows have while they present, so
  // what the session does not tell stays unknown.
  bool ReadLockStates(LockStates* states) override {
    if (!(session_ && session_->IsOpen())) return false;
    rd::LockKeyStates keys;
    if (session_->ReadLockKeys(&keys) != 0) return false;
    states->num = keys.num;
    states->caps = keys.caps;
    states->scroll = keys.scroll;
    return true;
  }

 private:
  // Moves to a desktop position through the stream of the monitor it falls on.
  bool MoveTo(int x, int y) {
    const std::vector<rd::CastStream> streams = session_->Streams();
    for (size_t i = 0; i < monitors_.size() && i < stream_of_.size(); ++i) {
      const rd::Monitor& m = monitors_[i];
      if (x < m.x || y < m.y || x >= m.x + m.width || y >= m.y + m.height) continue;
      if (stream_of_[i] >= streams.size()) return false;
      // The stream may show the monitor at another size (a scaled layout).
      const rd::CastStream& s = streams[stream_of_[i]];
      const double sx = s.width > 0 ? double(s.width) / m.width : 1.0;
      const double sy = s.height > 0 ? double(s.height) / m.height : 1.0;
      // The middle of the pixel, so rounding never moves it to a neighbour.
      if (session_->PointerMotionAbsolute(stream_of_[i], (x - m.x + 0.5) * sx,
                                          (y - m.y + 0.5) * sy) != 0)
        return false;
      known_ = true;
      x_ = x;
      y_ = y;
      return true;
    }
    return false;
  }

  std::unique_ptr<rd::CastSession> session_;
  std::vector<rd::Monitor> monitors_;
  std::vector<size_t> stream_of_;  // the session's stream of each monitor
  bool known_ = false;
  int x_ = 0, y_ = 0;
};

}  // namespace

std::unique_ptr<InputInjector> MakeWaylandInputInjector() {
  return std::make_unique<WaylandInputInjector>();
}

std::unique_ptr<InputInjector> MakeInputInjector() {
  // XTest reaches only Xwayland's own clients in a Wayland session.
  if (rd::WaylandSession() &&
      (rd::MutterRemoteDesktopAvailable() || rd::PortalRemoteDesktopAvailable()))
    return MakeWaylandInputInjector();
  return MakeX11InputInjector();
}

}  // namespace remote_input
