/*
 * Turns a capture configuration into an X11 target: a window handle becomes an X window, through
 * the installed resolver or else the program's X11 backend, and read at its own size; otherwise a
 * RandR monitor, or the whole screen when RandR lists none.
 */
#include "X11Target.h"

#include <X11/extensions/Xrandr.h>

#include <mutex>
#include <utility>

#include "beamora/ui/BackendX11.h"
#include "beamora/ui/WindowBackend.h"
#include "shotrkit/ShotrX11.h"

namespace {

std::mutex& ResolverMutex() {
  static std::mutex m;
  return m;
}
X11WindowResolver& Resolver() {
  static X11WindowResolver r;
  return r;
}

}  // namespace

unsigned long XWindowFor(HWND window) {
  // The resolver is copied under the lock and called outside it, so a slow resolver does not block
  // SetX11WindowResolver.
  X11WindowResolver resolver;
  {
    std::lock_guard<std::mutex> lock(ResolverMutex());
    resolver = Resolver();
  }
  if (resolver) return resolver(window);
  if (auto* x11 = dynamic_cast<beamora::ui::X11Backend*>(beamora::ui::GetWindowBackend()))
    return x11->XWindowOf(window);  // the program's own windows, shown through its X11 backend
  return 0;
}

void SetX11WindowResolver(X11WindowResolver resolver) {
  std::lock_guard<std::mutex> lock(ResolverMutex());
  Resolver() = std::move(resolver);
}

bool ResolveX11Target(Display* dpy, const CaptureConfig& config, X11Target& t) {
  const Window root = DefaultRootWindow(dpy);
  if (config.window != nullptr) {
    const unsigned long id = XWindowFor(config.window);
    if (id == 0) return false;
    XWindowAttributes a{};
    // A window that is unmapped, or whose attributes cannot be read, gives no target.
    if (!XGetWindowAttributes(dpy, Window(id), &a) || a.map_state != IsViewable) return false;
    t = {Window(id), 0, 0, a.width, a.height};
    return t.width > 0 && t.height > 0;
  }
  int count = 0;
  XRRMonitorInfo* monitors = nullptr;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(dpy, &event_base, &error_base))
    monitors = XRRGetMonitors(dpy, root, False, &count);
  if (monitors == nullptr || count == 0) {
    if (monitors) XRRFreeMonitors(monitors);
    // Only index 0 works here: monitor 1 fails.
    if (config.monitor != 0) return false;  // without RandR the screen is the one monitor
    t = {root, 0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    return true;
  }
  // With two monitors, index 2 fails and t is left untouched.
  const bool ok = config.monitor >= 0 && config.monitor < count;
  if (ok) {
    const XRRMonitorInfo& m = monitors[config.monitor];
    t = {root, m.x, m.y, m.width, m.height};
  }
  XRRFreeMonitors(monitors);
  return ok && t.width > 0 && t.height > 0;
}
