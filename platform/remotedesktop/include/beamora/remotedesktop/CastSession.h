#pragma once
// A screen-cast session of the desktop: one PipeWire stream per recorded monitor and, for a
// remote-desktop session, pointer and keyboard input carried into the compositor. Two kinds
// exist: the desktop portal's (org.freedesktop.portal.ScreenCast and RemoteDesktop, which ask
// the user, and for a screen cast alone remember the answer in a restore token) and mutter's own
// interfaces (no dialog; only GNOME's compositor offers them). OpenDesktopSession takes the
// portal when the session bus has one and mutter's interfaces otherwise.
//
// Results are 0 or a negative errno (the D-Bus client's: -ETIMEDOUT, -EIO for a refusal,
// -ECANCELED when the user declined). A session is used from any thread; its calls are
// serialised inside.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace beamora::remotedesktop {

using std::chrono::milliseconds;

enum class CursorMode : uint32_t { kHidden = 0, kEmbedded = 1, kMetadata = 2 };

struct SessionOptions {
  // A remote-desktop session (input) with its screen cast, or a screen cast alone.
  bool input = false;
  // The monitors recorded, by connector; empty: the primary monitor. Mutter only: the portal's
  // user picks the monitor (all of them for an input session, where the portal lets them).
  std::vector<std::string> connectors;
  CursorMode cursor = CursorMode::kHidden;
  // How long each call may take; the portal's dialog may take dialog_timeout.
  milliseconds timeout{5000};
  milliseconds dialog_timeout{120000};
  // Portal only: a screen cast alone asks to be remembered, and a token from an earlier run
  // (empty: none) lets it start with no dialog. RestoreToken() gives the token of this run.
  bool persist = false;
  std::string restore_token;
  // Portal only, a screen cast alone: the user may share several monitors, not just one (the
  // monitors of a desktop that lists them to nobody but its portal).
  bool every_monitor = false;
};

struct CastStream {
  std::string path;   // mutter: the stream's object path, which absolute positions name
  uint32_t node = 0;  // the PipeWire node that carries its frames
  int x = 0, y = 0, width = 0, height = 0;  // what it shows, in layout coordinates
};

// A logical monitor as the compositor lays it out.
struct Monitor {
  std::string connector;  // "Meta-0", "HDMI-1", ...; empty when only a stream shows it
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
};

// The keyboard's lock keys as the compositor keeps them; a key it does not tell of is unknown.
struct LockKeyStates {
  std::optional<bool> num, caps, scroll;
};

class CastSession {
 public:
  virtual ~CastSession() = default;

  // Creates and starts the session; returns once every stream's PipeWire node is known.
  virtual int Open(const SessionOptions& options) = 0;
  // Stops the session (the compositor ends its streams). Safe when not open.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // False once the compositor or the portal closed the session.
  virtual bool Alive() = 0;
  virtual std::vector<CastStream> Streams() const = 0;
  // A connection to the PipeWire daemon that carries the streams, for PipeWireStream::Open
  // (which takes it over): the portal opens one per call; -1 means the user's own daemon.
  virtual int OpenPipeWireRemote() { return -1; }
  // The token that restores this session's choice on the next run; empty when none was given.
  virtual std::string RestoreToken() const { return {}; }
  // "portal" or "mutter", for logs and tests.
  virtual const char* Kind() const = 0;

  // Input of a remote-desktop session. Absolute positions are in the stream's pixels; buttons
  // are evdev codes (BTN_LEFT 0x110 ...); keys evdev key codes or X keysyms.
  virtual int PointerMotionAbsolute(size_t stream, double x, double y) = 0;
  virtual int PointerMotionRelative(double dx, double dy) = 0;
  virtual int PointerButton(int32_t button, bool pressed) = 0;
  // axis 0 vertical, 1 horizontal; steps positive down or right.
  virtual int PointerAxisDiscrete(uint32_t axis, int32_t steps) = 0;
  virtual int KeyboardKeycode(uint32_t keycode, bool pressed) = 0;
  virtual int KeyboardKeysym(uint32_t keysym, bool pressed) = 0;
  // The lock keys of a remote-desktop session's keyboard, as the compositor offers them (mutter:
  // Caps Lock and Num Lock; the portal: none). -ENOTSUP when the session tells of none.
  virtual int ReadLockKeys(LockKeyStates* states) {
    *states = {};
    return -ENOTSUP;
  }
};

// A session's streams in the order of the monitors they show: top to bottom, then left to
// right (the order in which a desktop numbers them that tells its monitors only through the
// streams the user shares). Streams of no known size keep their place after the others.
std::vector<CastStream> InLayoutOrder(std::vector<CastStream> streams);

// The monitors the user shares through the portal, in layout order, the first one primary:
// a screen cast of every monitor they pick is opened (the restore token of the settings store
// answers for them after the first time, and the new one replaces it) and closed again once its
// streams tell where the monitors are. 0, -ENOTSUP without a portal, or the session's error.
int PortalMonitors(std::vector<Monitor>* monitors, const SessionOptions& options);

// True when the session bus has a running desktop portal with a screen cast (and, for the
// second, a remote desktop too). A screen cast persists from version 4 on.
bool PortalScreenCastAvailable();
bool PortalRemoteDesktopAvailable();

// Opens a session through the portal when the bus has one (never mutter's behind the portal's
// back when the user declined), else through mutter's interfaces. A screen cast alone through
// the portal persists: the restore token of the last run is read from the settings store and
// the new one written back in its place. Null, with the reason in *result, when neither works.
std::unique_ptr<CastSession> OpenDesktopSession(const SessionOptions& options, int* result);

// The restore token kept in the settings store (empty when none), and a new one in its place
// (empty: forgotten).
std::string StoredRestoreToken();
int StoreRestoreToken(const std::string& token);

}  // namespace beamora::remotedesktop
