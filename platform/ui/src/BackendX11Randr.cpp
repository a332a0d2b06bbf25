// The X11 backend's screen size as RandR reports it.

#include "BackendX11Impl.h"

namespace beamora::ui {

// Keeps the backend's screen size in step with RandR: refreshes Xlib's cached configuration, swaps
// width and height for 90 or 270 degree rotation, and on a real change stores it, calls
// SetScreenSize and posts WM_DISPLAYCHANGE to every top-level window.
void X11Backend::Impl::ScreenChanged(XEvent& ev) {
  XRRUpdateConfiguration(&ev);
  const auto& change = reinterpret_cast<const XRRScreenChangeNotifyEvent&>(ev);
  int w = change.width, h = change.height;
  if (change.rotation & (RR_Rotate_90 | RR_Rotate_270)) std::swap(w, h);
  if (w == screen_width && h == screen_height) return;
  screen_width = w;
  screen_height = h;
  SetScreenSize(w, h);
  for (HWND hwnd : GetTopLevelWindows())
    PostMessage(hwnd, WM_DISPLAYCHANGE, static_cast<WPARAM>(depth),
                MAKELPARAM(static_cast<uint16_t>(w), static_cast<uint16_t>(h)));
}

}  // namespace beamora::ui
