#pragma once
// A screen-cast session of mutter (GNOME's compositor) over its own D-Bus interfaces
// (org.gnome.Mutter.ScreenCast, org.gnome.Mutter.RemoteDesktop on the session bus), which need no
// dialog: one PipeWire stream per recorded monitor and, for a remote-desktop session, pointer and
// keyboard input carried into the compositor as if from a device of its own.
//
// Results are 0 or a negative errno (the D-Bus client's: -ETIMEDOUT, -EIO for a refusal, ...).
// A session is used from any thread; its calls are serialised inside.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "beamora/remotedesktop/CastSession.h"

namespace beamora::remotedesktop {

// True when this looks like a Wayland session: WAYLAND_DISPLAY set and XDG_SESSION_TYPE wayland.
bool WaylandSession();
// True when mutter's screen-cast interface (and, for the second, its remote-desktop interface
// too) has an owner on the session bus now.
bool MutterScreenCastAvailable();
bool MutterRemoteDesktopAvailable();
// Mutter's logical monitors in its own order (the capture source's monitor numbers).
int ListMonitors(std::vector<Monitor>* monitors);

class MutterSession : public CastSession {
 public:
  MutterSession();
  ~MutterSession() override;
  MutterSession(const MutterSession&) = delete;
  MutterSession& operator=(const MutterSession&) = delete;

  int Open(const SessionOptions& options) override;
  void Close() override;
  bool IsOpen() const override;
  bool Alive() override;
  std::vector<CastStream> Streams() const override;
  const char* Kind() const override { return "mutter"; }

  int PointerMotionAbsolute(size_t stream, double x, double y) override;
  int PointerMotionRelative(double dx, double dy) override;
  int PointerButton(int32_t button, bool pressed) override;
  int PointerAxisDiscrete(uint32_t axis, int32_t steps) override;
  int KeyboardKeycode(uint32_t keycode, bool pressed) override;
  int KeyboardKeysym(uint32_t keysym, bool pressed) override;
  int ReadLockKeys(LockKeyStates* states) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace beamora::remotedesktop
