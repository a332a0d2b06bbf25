// The X11 digitizer registration of CTouchDetect: XInput2 raw events on a connection of its own.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "CTouchDetect.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"

namespace {

struct Watcher {
  std::mutex mutex;
  std::thread thread;
  int wake[2] = {-1, -1};
};

Watcher& TheWatcher() {
  static Watcher watcher;
  return watcher;
}

// Opens the display and selects the raw events; null when the server cannot give them.
Display* OpenForRawTouch(int* opcode) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  int event = 0, error = 0;
  int major = 2, minor = 2;
  if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
      (major == 2 && minor < 2)) {
    XCloseDisplay(display);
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

void Run(Display* display, int opcode, int wake, beamora::ui::HWND target) {
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.xcookie.type == GenericEvent && event.xcookie.extension == opcode) {
        beamora::ui::PostMessage(target, beamora::ui::WM_INPUT, 0, 0);
      }
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) break;
  }
  XCloseDisplay(display);
}

}  // namespace

bool CTouchDetect::StartRawInput(beamora::ui::HWND target) {
  Watcher& w = TheWatcher();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.thread.joinable()) return true;
  int opcode = 0;
  Display* display = OpenForRawTouch(&opcode);
  if (display == nullptr) return false;
  if (pipe2(w.wake, O_CLOEXEC) != 0) {
    XCloseDisplay(display);
    return false;
  }
  const int wake = w.wake[0];
  w.thread = std::thread([display, opcode, wake, target] { Run(display, opcode, wake, target); });
  return true;
}

void CTouchDetect::StopRawInput() {
  Watcher& w = TheWatcher();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!w.thread.joinable()) return;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(w.wake[1], &byte, 1);
  w.thread.join();
  close(w.wake[0]);
  close(w.wake[1]);
  w.wake[0] = w.wake[1] = -1;
}
