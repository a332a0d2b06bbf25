/*
 * Opens the library's Xlib connection, turning on Xlib thread support once per process beforehand,
 * and sends X errors to a per-display record that SyncErrors and TakeError drain.
 */
#include "X11Connection.h"

#include <mutex>

#include "beamora/ui/XErrors.h"

X11Connection::X11Connection() {
  // Capture connections are used from several threads.
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  display_ = XOpenDisplay(nullptr);
  if (display_ != nullptr) beamora::ui::WatchXErrors(display_);
}

X11Connection::~X11Connection() {
  if (display_ != nullptr) beamora::ui::CloseWatchedXDisplay(display_);
}

int X11Connection::SyncErrors() {
  if (display_ == nullptr) return 0;
  XSync(display_, False);
  return TakeError();
}

int X11Connection::TakeError() { return display_ ? beamora::ui::TakeXError(display_) : 0; }
