/*
 * Display backend over the X RandR extension. Each call opens its own X connection and finds one
 * output with a CRTC, the primary first, else the first lit one. It then reads or changes that
 * CRTC's mode. CurrentMode falls back to the screen size when no such output is found. ApplyMode
 * accepts only a mode the output lists at exactly the wanted width and height, and resizes the
 * screen to that size.
 */
#include "shotrkit/DisplayX11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

#include "X11Connection.h"
#include "beamora/ui/RandrHolders.h"

namespace {

// The platform's mode-change results that the display calls pass on.
constexpr int kChangeSuccessful = 0;
constexpr int kChangeFailed = -1;
constexpr int kChangeBadMode = -2;

using beamora::ui::randr::CrtcPtr;
using beamora::ui::randr::OutputPtr;
using beamora::ui::randr::ResourcesPtr;

// The output the mode belongs to, with its CRTC, as read at one moment.
struct Head {
  // Owns the screen resources that output, info and crtc were read from and index into.
  ResourcesPtr res;
  RROutput output = 0;
  OutputPtr info;
  CrtcPtr crtc;
};

// Pass 0 looks only at the primary output, pass 1 at every output in order. Both loops stop at the
// first output whose CRTC info could be read, and outputs with no CRTC are skipped. With no
// primary set, pass 0 finds nothing and pass 1 takes the first lit output.
bool FindHead(Display* dpy, Head& h) {
  const Window root = DefaultRootWindow(dpy);
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(dpy, &event_base, &error_base)) return false;
  h.res.reset(XRRGetScreenResourcesCurrent(dpy, root));
  if (!h.res) return false;
  RROutput primary = XRRGetOutputPrimary(dpy, root);
  for (int pass = 0; pass < 2 && !h.crtc; ++pass) {
    for (int i = 0; i < h.res->noutput && !h.crtc; ++i) {
      const RROutput o = h.res->outputs[i];
      if (pass == 0 && o != primary) continue;
      OutputPtr info(XRRGetOutputInfo(dpy, h.res.get(), o));
      if (!info || info->crtc == 0) continue;
      h.crtc.reset(XRRGetCrtcInfo(dpy, h.res.get(), info->crtc));
      if (!h.crtc) continue;
      h.output = o;
      h.info = std::move(info);
    }
  }
  return bool(h.crtc);
}

// What the platform reports as bits per pixel: 32 for depth 24 in 32-bit pixels.
int ScreenBits(Display* dpy) {
  const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
  // Other depths pass through unchanged: depth 16 reports 16.
  return depth == 24 ? 32 : depth;
}

class RandrDisplay : public DisplayBackend {
 public:
  DisplayMode CurrentMode() override {
    X11Connection conn;
    DisplayMode mode;
    if (!conn.IsOpen()) return mode;
    Head h;
    if (FindHead(conn.get(), h)) {
      mode.width = int(h.crtc->width);
      mode.height = int(h.crtc->height);
    } else {
      mode.width = DisplayWidth(conn.get(), DefaultScreen(conn.get()));
      mode.height = DisplayHeight(conn.get(), DefaultScreen(conn.get()));
    }
    mode.bits = ScreenBits(conn.get());
    return mode;
  }

  int ApplyMode(const DisplayMode& want) override {
    X11Connection conn;
    if (!conn.IsOpen()) return kChangeFailed;
    Display* dpy = conn.get();
    // The depth cannot change here: any nonzero bits other than the reported value fails, e.g. 16
    // on a depth-24 screen, which reports 32.
    if (want.bits != 0 && want.bits != ScreenBits(dpy)) return kChangeBadMode;
    Head h;
    if (!FindHead(dpy, h)) return kChangeFailed;
    RRMode mode = 0;
    // Walks the output's mode ids in order and takes the first whose resource entry has the wanted
    // size. Refresh rate plays no part, so of two 1920x1080 modes the one listed first wins.
    for (int i = 0; i < h.info->nmode && mode == 0; ++i) {
      for (int j = 0; j < h.res->nmode; ++j) {
        const XRRModeInfo& m = h.res->modes[j];
        if (m.id == h.info->modes[i] && int(m.width) == want.width &&
            int(m.height) == want.height) {
          mode = m.id;
          break;
        }
      }
    }
    if (mode == 0) return kChangeBadMode;
    // Already in that mode: no request is sent and the screen size is left alone.
    if (mode == h.crtc->mode) return kChangeSuccessful;
    const Window root = DefaultRootWindow(dpy);
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    XRRGetScreenSizeRange(dpy, root, &min_w, &min_h, &max_w, &max_h);
    const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy));
    const int screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
    // One output: the screen follows the mode. It grows before the CRTC and shrinks after it,
    // because the CRTC must always fit inside the screen.
    const bool grow = want.width > screen_w || want.height > screen_h;
    // Checked before any request, so a size above the screen maximum changes nothing.
    if (want.width > max_w || want.height > max_h) return kChangeBadMode;
    const int mm_w = DisplayWidthMM(dpy, DefaultScreen(dpy));
    const int mm_h = DisplayHeightMM(dpy, DefaultScreen(dpy));
    if (grow) XRRSetScreenSize(dpy, root, want.width, want.height, mm_w, mm_h);
    RROutput output = h.output;
    const Status st = XRRSetCrtcConfig(dpy, h.res.get(), h.info->crtc, CurrentTime, h.crtc->x,
                                       h.crtc->y, mode, h.crtc->rotation, &output, 1);
    // On a shrink the screen is resized only after the CRTC change succeeded. On a grow, a failed
    // CRTC change leaves the screen already enlarged.
    if (!grow && st == RRSetConfigSuccess)
      XRRSetScreenSize(dpy, root, want.width, want.height, mm_w, mm_h);
    // A nonzero SyncErrors result also counts as failure, even when the CRTC status was success.
    if (conn.SyncErrors() != 0 || st != RRSetConfigSuccess) return kChangeFailed;
    return kChangeSuccessful;
  }
};

}  // namespace

// The connection closes on return, and each later call opens its own, so the display can still be
// unreachable when a mode is read or set.
std::unique_ptr<DisplayBackend> MakeRandrDisplayBackend() {
  X11Connection conn;
  if (!conn.IsOpen()) return nullptr;
  return std::make_unique<RandrDisplay>();
}
