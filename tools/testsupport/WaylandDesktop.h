#pragma once
// A private GNOME-style Wayland desktop for one test: its own runtime folder, session bus
// (dbus-daemon, which starts no installed service by itself), PipeWire with WirePlumber, and a
// headless mutter with one virtual monitor. This process's environment points at it
// (XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland, no
// DISPLAY) while the object lives; every program is ended by its process id when it goes.
//
// WaylandCanvas runs tools/wayland-canvas on it: a full-screen window showing what it is told
// and reporting the input that reaches it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "beamora/base/File.h"
#include "beamora/base/Process.h"

namespace beamora::test {

class WaylandDesktop {
 public:
  WaylandDesktop();
  ~WaylandDesktop();
  WaylandDesktop(const WaylandDesktop&) = delete;
  WaylandDesktop& operator=(const WaylandDesktop&) = delete;

  // Starts everything with a virtual monitor of width x height and waits until mutter's
  // screen-cast interface is on the bus and its Wayland socket listens. False, with the reason
  // in *why, when a program is missing or does not come up.
  bool Start(int width, int height, std::string* why);
  // Then xdg-desktop-portal with its GNOME backend and the permission store (which keeps the
  // portal's restore data under this desktop's own data folder), and waits until the portal
  // offers its screen cast. False, with the reason, when one is missing or does not come up.
  bool StartPortal(std::string* why);
  // Ends the portal and its backend (the permission store and its data stay), as a logout does.
  void StopPortal();
  const std::filesystem::path& runtime_dir() const { return dir_.path(); }

 private:
  bool StartProgram(const std::vector<std::string>& argv, const char* log, base::Process* out,
                    std::string* why);

  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  base::Process bus_, pipewire_, wireplumber_, mutter_;
  base::Process permission_store_, portal_backend_, portal_;
};

class WaylandCanvas {
 public:
  WaylandCanvas();
  ~WaylandCanvas();
  WaylandCanvas(const WaylandCanvas&) = delete;
  WaylandCanvas& operator=(const WaylandCanvas&) = delete;

  // Starts the canvas; false when it does not report its size in time.
  bool Start(std::string* why);
  int width() const { return width_; }
  int height() const { return height_; }
  // Sends one command line ("pattern 0", "fill 0 0 64 64 ff0000").
  void Send(const std::string& command);
  // The rest of the next output line that starts with prefix (other lines are dropped).
  std::optional<std::string> WaitLine(const std::string& prefix,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the compositor shows the picture of the n-th command (1: the first picture).
  bool WaitShown(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the screen shows the first picture whole and in place, as a screen cast sees it:
  // mutter zooms a new window in, and input aimed at it meanwhile lands elsewhere.
  bool WaitSettled(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  base::Process process_;
  base::UniqueFd in_, out_;
  std::string buffer_;
  int width_ = 0, height_ = 0;
};

}  // namespace beamora::test

// Starts a private Wayland desktop or skips the test with the reason.
#define BEAMORA_REQUIRE_WAYLAND(desktop, width, height)                               \
  do {                                                                                \
    std::string beamora_why_;                                                         \
    if (!(desktop).Start(width, height, &beamora_why_)) GTEST_SKIP() << beamora_why_; \
  } while (0)

// Starts the canvas and waits until the screen shows its first picture whole and in place, or
// fails the test with the reason.
#define BEAMORA_START_SETTLED_CANVAS(canvas)                    \
  do {                                                          \
    std::string beamora_why_;                                   \
    ASSERT_TRUE((canvas).Start(&beamora_why_)) << beamora_why_; \
    ASSERT_TRUE((canvas).WaitSettled());                        \
  } while (0)
