// The attached display's modes through RandR.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

#include "DisplayModes.h"
#include "beamora/ui/RandrHolders.h"

using beamora::ui::randr::DisplayPtr;
using beamora::ui::randr::OutputPtr;
using beamora::ui::randr::ResourcesPtr;

// Returns the width and height of each mode of one output, or nothing when X, RandR or an output
// that shows the desktop is missing.
std::vector<DisplaySize> AttachedDisplayModes() {
  std::vector<DisplaySize> sizes;
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return sizes;
  Display* dpy = display.get();
  beamora::ui::WatchXErrors(dpy);
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(dpy, &eventBase, &errorBase)) return sizes;
  const Window root = DefaultRootWindow(dpy);
  ResourcesPtr res(XRRGetScreenResourcesCurrent(dpy, root));
  if (!res) return sizes;
  // With no primary output this is zero, so the first pass matches nothing and the second pass
  // decides.
  const RROutput primary = XRRGetOutputPrimary(dpy, root);
  // The primary output first; else the first output that shows the desktop (has a CRTC).
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < res->noutput; ++i) {
      const RROutput output = res->outputs[i];
      if (pass == 0 && output != primary) continue;
      OutputPtr info(XRRGetOutputInfo(dpy, res.get(), output));
      // A primary output without a CRTC is skipped in the first pass, and the second pass searches
      // the rest.
      if (!info || info->crtc == 0) continue;
      for (int m = 0; m < info->nmode; ++m) {
        // Mode ids are looked up in the screen's mode table; an id with no entry there adds
        // nothing.
        for (int j = 0; j < res->nmode; ++j) {
          if (res->modes[j].id == info->modes[m]) {
            sizes.emplace_back(static_cast<int>(res->modes[j].width),
                               static_cast<int>(res->modes[j].height));
          }
        }
      }
      // The first output that passes ends the search, even if none of its modes were found.
      return sizes;
    }
  }
  return sizes;
}
