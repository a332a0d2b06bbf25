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

namespace beamora::remotedesktop {

using std::chrono::milliseconds;

// A logical monitor as the compositor lays it out.
struct Monitor {
  std::string connector;  // "Meta-0", "HDMI-1", ...
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};

// True when this looks like a Wayland session: WAYLAND_DISPLAY set and XDG_SESSION_TYPE wayland.
bool WaylandSession();
// True when mutter's screen-cast interface (and, for the second, its remote-desktop interface
// too) has an owner on the session bus now.
bool MutterScreenCastAvailable();
bool MutterRemoteDesktopAvailable();
// Mutter's logical monitors in its own order (the capture source's monitor numbers).
int ListMonitors(std::vector<Monitor>* monitors);

enum class CursorMode : uint32_t { kHidden = 0, kEmbedded = 1, kMetadata = 2 };

struct SessionOptions {
  // A remote-desktop session (input) with its screen cast, or a screen cast alone.
  bool input = false;
  // The monitors recorded, by connector; empty: the primary monitor.
  std::vector<std::string> connectors;
  CursorMode cursor = CursorMode::kHidden;
  milliseconds timeout{5000};
};

struct CastStream {
  std::string path;   // the stream's object path: absolute pointer positions name it
  uint32_t node = 0;  // the PipeWire node that carries its frames
  int x = 0, y = 0, width = 0, height = 0;  // what it shows, in layout coordinates
};

class MutterSession {
 public:
  MutterSession();
  ~MutterSession();
  MutterSession(const MutterSession&) = delete;
  MutterSession& operator=(const MutterSession&) = delete;

  // Creates and starts the session; returns once every stream's PipeWire node is known.
  int Open(const SessionOptions& options);
  // Stops the session (the compositor ends its streams). Safe when not open.
  void Close();
  bool IsOpen() const;
  // False once the compositor closed the session (it went away, or stopped the cast).
  bool Alive();
  std::vector<CastStream> Streams() const;

  // Input of a remote-desktop session. Absolute positions are in the stream's pixels; buttons
  // are evdev codes (BTN_LEFT 0x110 ...); keys evdev key codes or X keysyms.
  int PointerMotionAbsolute(size_t stream, double x, double y);
  int PointerMotionRelative(double dx, double dy);
  int PointerButton(int32_t button, bool pressed);
  // axis 0 vertical, 1 horizontal; steps positive down or right.
  int PointerAxisDiscrete(uint32_t axis, int32_t steps);
  int KeyboardKeycode(uint32_t keycode, bool pressed);
  int KeyboardKeysym(uint32_t keysym, bool pressed);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace beamora::remotedesktop
