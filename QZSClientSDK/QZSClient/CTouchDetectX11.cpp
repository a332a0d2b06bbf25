// The X11 digitizer registration of CTouchDetect: XInput2 raw events on a connection of its own,
// taken by the one X event loop of the window platform.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <memory>
#include <mutex>
#include <thread>

#include "CTouchDetect.h"
#include "beamora/net/WakeUp.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/XErrors.h"
#include "beamora/ui/XEventWait.h"

namespace {

struct Watcher {
  std::mutex mutex;
  std::thread thread;
  std::unique_ptr<beamora::net::WakeUp> stop;
};

Watcher& TheWatcher() {
  static Watcher watcher;
  return watcher;
}
// Opens the display and selects the raw events; null when the server cannot give them.
Display* OpenForRawTouch(int* opcode) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  // A session that ends under the watcher must not end the process before its exit has run.
  beamora::ui::WatchXErrors(display);
  int event = 0, error = 0;
  int major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
      (major == 2 && minor < 2)) {
    beamora::ui::CloseWatchedXDisplay(display);
    return nullptr;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawTouchBegin);
  XISetMask(bits, XI_RawTouchUpdate);
  XISetMask(bits, XI_RawTouchEnd);
  XISetMask(bits, XI_RawButtonPress);
  XIEventMask mask{XIAllDevices, sizeof bits, bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
  return display;
}

// Runs until stopped or until the server goes away.
void Run(Display* display, int opcode, int stop_fd, beamora::ui::HWND target) {
  beamora::ui::RunXEventLoop(display, stop_fd, [&](const XEvent& event) {
    if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode) {
      beamora::ui::PostMessage(target, beamora::ui::WM_INPUT, 0, 0);
    }
  });
  beamora::ui::CloseWatchedXDisplay(display);
}

}  // namespace

bool CTouchDetect::StartRawInput(beamora::ui::HWND target) {
  Watcher& w = TheWatcher();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.thread.joinable()) return true;
  int opcode = 0;
  Display* display = OpenForRawTouch(&opcode);
  if (display == nullptr) return false;
  w.stop = std::make_unique<beamora::net::WakeUp>();
  if (!w.stop->valid()) {
    w.stop.reset();
    beamora::ui::CloseWatchedXDisplay(display);
    return false;
  }
  const int stop_fd = w.stop->fd();
  w.thread =
      std::thread([display, opcode, stop_fd, target] { Run(display, opcode, stop_fd, target); });
  return true;
}

void CTouchDetect::StopRawInput() {
  Watcher& w = TheWatcher();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!w.thread.joinable()) return;
  w.stop->Signal();
  w.thread.join();
  w.stop.reset();
}
