#pragma once
// Owning holders for an X connection and the RandR replies read through it, each freed by the
// call it needs. A connection closes through the X error book (XErrors.h), so one whose errors
// were watched is forgotten as it closes. Header only; its users link beamora_xwait.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

#include "beamora/ui/XErrors.h"

namespace beamora::ui::randr {

struct DisplayClose {
  void operator()(Display* d) const { CloseWatchedXDisplay(d); }
};
struct ResourcesFree {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutputFree {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcFree {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;
using ResourcesPtr = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using OutputPtr = std::unique_ptr<XRROutputInfo, OutputFree>;
using CrtcPtr = std::unique_ptr<XRRCrtcInfo, CrtcFree>;

}  // namespace beamora::ui::randr
