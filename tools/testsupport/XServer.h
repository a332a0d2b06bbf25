#pragma once
// A private X display for one test: Xvfb on a free display number (-displayfd) and, when asked,
// openbox as its window manager, so window-manager behaviour (frames, maximise, full screen,
// stacking) is real. Several test programs run at once; nothing here uses a fixed number.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "XvfbServer.h"
#include "beamora/base/Process.h"

struct _XDisplay;

namespace beamora::test {

class XServer {
 public:
  XServer() = default;
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts the display (width x height) and waits until it, and the window manager, answer.
  // False with the reason in *why when Xvfb or openbox is missing or does not come up.
  bool Start(int width, int height, bool window_manager, std::string* why);
  // ":N"; also set as DISPLAY of this process by Start.
  const std::string& name() const { return xvfb_ ? xvfb_->display() : empty_; }

 private:
  TempDir dir_;
  const std::string empty_;
  std::unique_ptr<XvfbServer> xvfb_;
  beamora::base::Process wm_;
};

// A test client's top-level window on its own connection.
class TestWindow {
 public:
  struct Options {
    std::string class_name;
    std::string title;
    int width = 640;
    int height = 480;
    bool fullscreen = false;  // asks the window manager for full screen before mapping
    bool maximized = false;
    // A panel along the bottom edge of this height (a dock with a strut), as a taskbar is.
    int panel_height = 0;
  };
  explicit TestWindow(const Options& options);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  unsigned long id() const { return window_; }
  // Destroys the window now (a program ending or closing it).
  void Destroy();
  // Whether the window manager lists this state atom for the window.
  bool HasState(const char* state);
  // Asks the window manager to add or remove a state.
  void SetState(bool add, const char* state);
  // Frame extents (left, right, top, bottom) the window manager gave; empty when none.
  std::vector<long> FrameExtents();
  // The window's rectangle in root coordinates without its frame: x, y, width, height.
  std::vector<int> Geometry();
  // Reads the events that reached the window; true when WM_DELETE_WINDOW came.
  bool DeleteRequested();

 private:
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  bool delete_requested_ = false;
};

// Polls condition every 20 ms until it holds or timeout_ms pass; returns its last value.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 10000);

}  // namespace beamora::test

#define BEAMORA_REQUIRE_XSERVER(server, width, height, wm)                               \
  do {                                                                                   \
    std::string beamora_why_;                                                            \
    if (!(server).Start(width, height, wm, &beamora_why_)) GTEST_SKIP() << beamora_why_; \
  } while (0)
