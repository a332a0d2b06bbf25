// The extended screen's topology over RandR.
#include "beamora/display/DisplayTopology.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "beamora/base/Paths.h"
#include "beamora/ui/RandrHolders.h"
#include "beamora/ui/XErrors.h"

namespace {

using beamora::ui::randr::CrtcPtr;
using beamora::ui::randr::DisplayPtr;
using beamora::ui::randr::OutputPtr;
using beamora::ui::randr::ResourcesPtr;

// A request the server refuses answers with an error rather than a result. The screen's
// connection keeps its errors (WatchXErrors), so a refusal fails the one change it belongs to
// instead of ending the program, and the process's handler stays as other X users left it.
class ErrorTrap {
 public:
  // Syncing first makes every request sent before the trap reach the server and store its error,
  // which the take then clears, so Failed reports only requests made after construction.
  explicit ErrorTrap(Display* dpy) : dpy_(dpy) {
    XSync(dpy_, False);
    beamora::ui::TakeXError(dpy_);  // what came before belongs to an earlier change
  }
  // Whether a request since the trap was set failed.
  bool Failed() {
    XSync(dpy_, False);
    // A later non-zero code replaces the stored one and nothing resets it, so once a request
    // behind this trap has failed, every further Failed call on the same trap returns true.
    if (const int code = beamora::ui::TakeXError(dpy_)) error_ = code;
    return error_ != 0;
  }

 private:
  Display* dpy_;
  int error_ = 0;
};

// An open display with RandR 1.2 or later, and its current resources.
struct RandrScreen {
  DisplayPtr dpy;
  Window root = 0;
  ResourcesPtr res;
  // Usable only with both a connection and resources: OpenScreen drops the connection when RandR
  // is missing or older than 1.2, and res stays empty when the resources request yields nothing.
  explicit operator bool() const { return dpy && res; }
};

RandrScreen OpenScreen() {
  RandrScreen s;
  s.dpy.reset(XOpenDisplay(nullptr));
  if (!s.dpy) return s;
  // The connection keeps its errors before any RandR request is made, so even a refused version
  // query fails only this screen.
  beamora::ui::WatchXErrors(s.dpy.get());
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(s.dpy.get(), &eventBase, &errorBase) ||
      !XRRQueryVersion(s.dpy.get(), &major, &minor) || (major == 1 && minor < 2)) {
    s.dpy.reset();
    return s;
  }
  s.root = DefaultRootWindow(s.dpy.get());
  // The Current variant returns the server's known configuration without probing the outputs
  // again, so opening a screen does not trigger a hardware poll.
  s.res.reset(XRRGetScreenResourcesCurrent(s.dpy.get(), s.root));
  return s;
}

// A CRTC counts only with both a mode and at least one output; one holding a mode but driving no
// output is treated as off.
bool CrtcInUse(const XRRCrtcInfo& c) { return c.mode != None && c.noutput > 0; }

int BitsPerPixel(Display* dpy) {
  const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
  int n = 0;
  // Falls back to the depth itself when no pixmap format matches it; with several matches the last
  // one wins, e.g. depth 24 usually stored in 32 bits gives 32.
  int bpp = depth;
  if (XPixmapFormatValues* formats = XListPixmapFormats(dpy, &n)) {
    for (int i = 0; i < n; ++i)
      if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
    XFree(formats);
  }
  return bpp;
}

// The primary output, else the first output with a CRTC; 0 when none shows anything.
RROutput PrimaryOutput(const RandrScreen& s) {
  const RROutput primary = XRRGetOutputPrimary(s.dpy.get(), s.root);
  // The primary counts only while it has a CRTC; a primary left on an output that shows nothing
  // falls through to the scan in server order.
  if (primary) {
    OutputPtr info(XRRGetOutputInfo(s.dpy.get(), s.res.get(), primary));
    if (info && info->crtc) return primary;
  }
  for (int i = 0; i < s.res->noutput; ++i) {
    OutputPtr info(XRRGetOutputInfo(s.dpy.get(), s.res.get(), s.res->outputs[i]));
    if (info && info->crtc) return s.res->outputs[i];
  }
  return 0;
}

// Sets the screen to the box of every CRTC in use (and extra, when given), within the server's
// limits, keeping its dots per millimetre.
void FitScreen(const RandrScreen& s, int extraRight = 0, int extraBottom = 0) {
  Display* dpy = s.dpy.get();
  // Fresh resources, since the caller's snapshot may predate the change just made, such as a CRTC
  // that TurnOff has switched off.
  ResourcesPtr res(XRRGetScreenResourcesCurrent(dpy, s.root));
  if (!res) return;
  // Starting from the extras lets an attach grow the screen before its new CRTC exists: primary
  // 1920x1080 at 0,0 gives extras 3840 and 1080, so the box becomes 3840x1080.
  int right = extraRight, bottom = extraBottom;
  for (int i = 0; i < res->ncrtc; ++i) {
    CrtcPtr c(XRRGetCrtcInfo(dpy, res.get(), res->crtcs[i]));
    if (!c || !CrtcInUse(*c)) continue;
    right = std::max(right, c->x + static_cast<int>(c->width));
    bottom = std::max(bottom, c->y + static_cast<int>(c->height));
  }
  int minW = 0, minH = 0, maxW = 0, maxH = 0;
  XRRGetScreenSizeRange(dpy, s.root, &minW, &minH, &maxW, &maxH);
  // The box is held within the server's own size range.
  right = std::clamp(right, minW, maxW);
  bottom = std::clamp(bottom, minH, maxH);
  const int screen = DefaultScreen(dpy);
  const int w = DisplayWidth(dpy, screen), h = DisplayHeight(dpy, screen);
  if (right == w && bottom == h) return;
  // The physical size scales with the pixels to keep dots per millimetre: 1920 px at 508 mm
  // becoming 3840 px gives 1016 mm; both guards keep a zero width or a zero result out of the
  // request.
  const int mmw = std::max(1, DisplayWidthMM(dpy, screen) * right / std::max(1, w));
  const int mmh = std::max(1, DisplayHeightMM(dpy, screen) * bottom / std::max(1, h));
  XRRSetScreenSize(dpy, s.root, right, bottom, mmw, mmh);
}

std::string OutputName(const RandrScreen& s, RROutput output) {
  OutputPtr info(XRRGetOutputInfo(s.dpy.get(), s.res.get(), output));
  // RandR names carry their length, so nameLen bounds the copy; an unreadable output gives an
  // empty name, which callers treat as failure.
  return info ? std::string(info->name, static_cast<size_t>(info->nameLen)) : std::string();
}

// Turns crtc off and takes back a mode added to output; the screen shrinks to what is left.
bool TurnOff(const RandrScreen& s, RRCrtc crtc, RROutput output, RRMode addedMode) {
  ErrorTrap trap(s.dpy.get());
  // Mode None with no outputs switches the CRTC off.
  const Status status = XRRSetCrtcConfig(s.dpy.get(), s.res.get(), crtc, CurrentTime, 0, 0, None,
                                         RR_Rotate_0, nullptr, 0);
  // On failure the mode is kept and the screen left as it is, so DetachExtendedSource keeps its
  // record and can try again.
  if (status != RRSetConfigSuccess || trap.Failed()) return false;
  if (addedMode) {
    XRRDeleteOutputMode(s.dpy.get(), output, addedMode);
    trap.Failed();  // a mode the user took away already is no failure
  }
  // The CRTC now off no longer counts, so the screen shrinks to the displays still lit.
  FitScreen(s);
  return true;
}

}  // namespace

// Built on first use; the language makes that first construction happen once even with concurrent
// callers.
DisplayTopology& DisplayTopology::Instance() {
  static DisplayTopology topology;
  return topology;
}

bool DisplayTopology::IsVirtualOutputName(const std::string& name) {
  // A case-sensitive prefix test: "VIRTUAL1" and "DUMMY0" pass, "virtual1" and "HDMI-1" do not.
  return name.rfind("VIRTUAL", 0) == 0 || name.rfind("DUMMY", 0) == 0;
}

std::string DisplayTopology::NoteFile() {
  const std::string folder = beamora::base::RuntimeFolder();
  // Without a runtime folder the path is empty, and every caller then skips writing, deleting or
  // reading the note.
  return folder.empty() ? std::string() : folder + "/beamora-sender-extended-screen";
}

bool DisplayTopology::Available() { return static_cast<bool>(OpenScreen()); }

bool DisplayTopology::ScreenSize(int* width, int* height) {
  const RandrScreen s = OpenScreen();
  if (!s) return false;
  Window root = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  // The root window's geometry is asked of the server, so a change made on another connection
  // since this one opened is seen.
  if (!XGetGeometry(s.dpy.get(), s.root, &root, &x, &y, &w, &h, &border, &depth)) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

std::vector<DisplaySource> DisplayTopology::ListSources() {
  std::vector<DisplaySource> list;
  const RandrScreen s = OpenScreen();
  if (!s) return list;
  // Asked once, since every source shares the screen's depth.
  const int bpp = BitsPerPixel(s.dpy.get());
  for (int i = 0; i < s.res->ncrtc; ++i) {
    CrtcPtr c(XRRGetCrtcInfo(s.dpy.get(), s.res.get(), s.res->crtcs[i]));
    if (!c) continue;
    DisplaySource src;
    src.adapterLow = static_cast<uint32_t>(DefaultScreen(s.dpy.get()));
    src.id = static_cast<uint32_t>(s.res->crtcs[i]);
    src.inUse = CrtcInUse(*c);
    if (src.inUse) {  // a source without a mode reads zeros
      src.width = static_cast<int>(c->width);
      src.height = static_cast<int>(c->height);
      src.bitsPerPixel = bpp;
      src.x = c->x;
      src.y = c->y;
    }
    list.push_back(src);
  }
  return list;
}

std::vector<DisplayTarget> DisplayTopology::ListTargets() {
  std::vector<DisplayTarget> list;
  const RandrScreen s = OpenScreen();
  if (!s) return list;
  for (int i = 0; i < s.res->noutput; ++i) {
    OutputPtr info(XRRGetOutputInfo(s.dpy.get(), s.res.get(), s.res->outputs[i]));
    if (!info) continue;
    DisplayTarget t;
    t.adapterLow = static_cast<uint32_t>(DefaultScreen(s.dpy.get()));
    t.id = static_cast<uint32_t>(s.res->outputs[i]);
    // Only an output without a CRTC can be forcible, so the two flags are never set together.
    if (info->crtc)
      t.status |= kTargetInUse;
    else if (IsVirtualOutputName(std::string(info->name, static_cast<size_t>(info->nameLen))))
      t.status |= kTargetForcible;
    list.push_back(t);
  }
  return list;
}

std::vector<DisplayDevice> DisplayTopology::ListDevices() {
  std::vector<DisplayDevice> list;
  const RandrScreen s = OpenScreen();
  if (!s) return list;
  const RROutput primary = XRRGetOutputPrimary(s.dpy.get(), s.root);
  // CRTCs of earlier outputs: with outputs A and B both on one CRTC, A is not mirroring and B is.
  std::vector<RRCrtc> seen;
  for (int i = 0; i < s.res->noutput; ++i) {
    OutputPtr info(XRRGetOutputInfo(s.dpy.get(), s.res.get(), s.res->outputs[i]));
    // An unreadable output is left out, so the device numbers after it move down by one.
    if (!info) continue;
    DisplayDevice d;
    d.name.assign(info->name, static_cast<size_t>(info->nameLen));
    d.attached = info->crtc != 0;
    d.primary = s.res->outputs[i] == primary;
    if (info->crtc) {
      d.mirroring = std::find(seen.begin(), seen.end(), info->crtc) != seen.end();
      seen.push_back(info->crtc);
    }
    list.push_back(std::move(d));
  }
  return list;
}

int DisplayTopology::DeviceNumber(const std::string& name) {
  const auto devices = ListDevices();
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].name == name) return static_cast<int>(i) + 1;
  return -1;
}

int DisplayTopology::CountActiveDisplays() {
  int n = 0;
  // Counts CRTCs rather than outputs, so two mirrored outputs sharing a CRTC count once.
  for (const DisplaySource& s : ListSources()) n += s.inUse ? 1 : 0;
  return n;
}

bool DisplayTopology::GetDisplaySettings(int display, DisplaySettings* out) {
  const RandrScreen s = OpenScreen();
  if (!s) return false;
  const auto devices = ListDevices();
  std::string name;
  // Display 0 means PrimaryOutput; other numbers are positions in ListDevices, which reads its own
  // snapshot on its own connection.
  if (display == 0) {
    name = OutputName(s, PrimaryOutput(s));
  } else {
    if (display < 1 || display > static_cast<int>(devices.size())) return false;
    name = devices[static_cast<size_t>(display) - 1].name;
  }
  if (name.empty()) return false;
  for (int i = 0; i < s.res->noutput; ++i) {
    OutputPtr info(XRRGetOutputInfo(s.dpy.get(), s.res.get(), s.res->outputs[i]));
    // The device is found again by name; one without a CRTC is skipped, so a detached device
    // yields false.
    if (!info || !info->crtc || name != std::string(info->name, static_cast<size_t>(info->nameLen)))
      continue;
    CrtcPtr c(XRRGetCrtcInfo(s.dpy.get(), s.res.get(), info->crtc));
    if (!c || !CrtcInUse(*c)) return false;
    *out = DisplaySettings{BitsPerPixel(s.dpy.get()), static_cast<int>(c->width),
                           static_cast<int>(c->height), c->x, c->y};
    return true;
  }
  return false;
}

bool DisplayTopology::AttachExtendedScreen() {
  // While an attach is recorded, another does nothing and reports success.
  if (attached_) return true;
  const RandrScreen s = OpenScreen();
  if (!s) return false;
  Display* dpy = s.dpy.get();
  const RROutput primary = PrimaryOutput(s);
  if (!primary) return false;
  OutputPtr primaryInfo(XRRGetOutputInfo(dpy, s.res.get(), primary));
  CrtcPtr primaryCrtc(XRRGetCrtcInfo(dpy, s.res.get(), primaryInfo->crtc));
  if (!primaryCrtc || !CrtcInUse(*primaryCrtc)) return false;
  const RRMode mode = primaryCrtc->mode;
  // The new display sits right of the primary, top-aligned: primary at 0,0 and 1920 wide gives
  // 1920,0.
  const int x = primaryCrtc->x + static_cast<int>(primaryCrtc->width);
  const int y = primaryCrtc->y;

  for (int i = 0; i < s.res->noutput; ++i) {
    const RROutput output = s.res->outputs[i];
    OutputPtr info(XRRGetOutputInfo(dpy, s.res.get(), output));
    if (!info || info->crtc ||
        !IsVirtualOutputName(std::string(info->name, static_cast<size_t>(info->nameLen))))
      continue;
    RRCrtc crtc = 0;
    // Only a CRTC this output may use and that is wholly idle (no mode, no outputs) is taken; the
    // first such wins.
    for (int c = 0; c < info->ncrtc && !crtc; ++c) {
      CrtcPtr ci(XRRGetCrtcInfo(dpy, s.res.get(), info->crtcs[c]));
      if (ci && ci->mode == None && ci->noutput == 0) crtc = info->crtcs[c];
    }
    if (!crtc) continue;
    RRMode added = 0;
    // The primary's mode is added only when the output lacks it, so added stays 0 and a detach
    // never deletes a mode the output already had.
    if (std::find(info->modes, info->modes + info->nmode, mode) == info->modes + info->nmode) {
      ErrorTrap trap(dpy);
      XRRAddOutputMode(dpy, output, mode);
      // A refused add leaves nothing to undo; the next virtual output is tried.
      if (trap.Failed()) continue;
      added = mode;
    }
    bool ok = false;
    {
      ErrorTrap trap(dpy);
      // The screen grows first because a CRTC must lie within it.
      FitScreen(s, x + static_cast<int>(primaryCrtc->width),
                y + static_cast<int>(primaryCrtc->height));
      RROutput outputs[1] = {output};
      // Fetched after the resize so the configuration request carries the server's latest
      // configuration timestamp.
      ResourcesPtr res(XRRGetScreenResourcesCurrent(dpy, s.root));
      ok = res && XRRSetCrtcConfig(dpy, res.get(), crtc, CurrentTime, x, y, mode, RR_Rotate_0,
                                   outputs, 1) == RRSetConfigSuccess;
      // Failed runs even when the request already failed, so its sync takes the error that belongs
      // to this change.
      ok = !trap.Failed() && ok;
    }
    if (!ok) {
      // A failed attempt takes back its added mode and shrinks the screen again before the next
      // candidate.
      if (added) {
        ErrorTrap trap(dpy);
        XRRDeleteOutputMode(dpy, output, added);
      }
      FitScreen(s);
      continue;
    }
    // Recorded first, as Detach and FindExtendedDisplayNumber rely on these fields.
    attached_ = true;
    crtc_ = static_cast<uint32_t>(crtc);
    output_ = static_cast<uint32_t>(output);
    addedMode_ = static_cast<uint32_t>(added);
    if (const std::string note = NoteFile(); !note.empty()) {
      std::ostringstream text;
      // Three lines, read back in this order by RecoverAfterCrash: the display's name, the
      // output's name and the added mode (0 when none).
      text << DisplayString(dpy) << '\n'
           << std::string(info->name, static_cast<size_t>(info->nameLen)) << '\n'
           << added << '\n';
      beamora::base::ReplaceFileAtomically(note, text.str());
    }
    // The primary keeps its mode and place; a server that moved it gets them back.
    CrtcPtr after(XRRGetCrtcInfo(dpy, s.res.get(), primaryInfo->crtc));
    // The restore's result is not checked; the attach counts as done either way.
    if (after &&
        (after->mode != mode || after->x != primaryCrtc->x || after->y != primaryCrtc->y)) {
      ErrorTrap trap(dpy);
      ResourcesPtr res(XRRGetScreenResourcesCurrent(dpy, s.root));
      if (res)
        XRRSetCrtcConfig(dpy, res.get(), primaryInfo->crtc, CurrentTime, primaryCrtc->x,
                         primaryCrtc->y, mode, primaryCrtc->rotation, primaryCrtc->outputs,
                         primaryCrtc->noutput);
    }
    // One virtual output per call: the first that takes the mode ends the search.
    return true;
  }
  // No virtual output had a free CRTC and accepted the mode.
  return false;
}

bool DisplayTopology::DetachExtendedSource() {
  if (!attached_) return true;
  const RandrScreen s = OpenScreen();
  // Without a display the record and note stay, so a later call can retry.
  if (!s) return false;
  CrtcPtr c(XRRGetCrtcInfo(s.dpy.get(), s.res.get(), crtc_));
  // The CRTC is turned off only while it still drives the recorded output; one the user has given
  // to another output is left alone.
  const bool ours =
      c && std::find(c->outputs, c->outputs + c->noutput, output_) != c->outputs + c->noutput;
  if (ours && !TurnOff(s, crtc_, output_, addedMode_)) return false;
  if (!ours && addedMode_) {
    ErrorTrap trap(s.dpy.get());
    XRRDeleteOutputMode(s.dpy.get(), output_, addedMode_);
  }
  // Every path that reaches here forgets the attach and removes its note.
  attached_ = false;
  crtc_ = output_ = addedMode_ = 0;
  if (const std::string note = NoteFile(); !note.empty()) ::unlink(note.c_str());
  return true;
}

int DisplayTopology::FindExtendedDisplayNumber() {
  if (!attached_) return 0;
  const RandrScreen s = OpenScreen();
  // Without a display the attach stays recorded.
  if (!s) return -1;
  CrtcPtr c(XRRGetCrtcInfo(s.dpy.get(), s.res.get(), crtc_));
  // Gone when the CRTC cannot be read, is off or no longer drives the output.
  if (!c || !CrtcInUse(*c) ||
      std::find(c->outputs, c->outputs + c->noutput, output_) == c->outputs + c->noutput) {
    // The user turned it off: the attachment is over.
    if (addedMode_) {
      ErrorTrap trap(s.dpy.get());
      XRRDeleteOutputMode(s.dpy.get(), output_, addedMode_);
    }
    attached_ = false;
    crtc_ = output_ = addedMode_ = 0;
    if (const std::string note = NoteFile(); !note.empty()) ::unlink(note.c_str());
    return 0;
  }
  const std::string name = OutputName(s, output_);
  if (name.empty()) return -2;
  // Looked up on another connection; -1 when no device carries the name.
  return DeviceNumber(name);
}

int DisplayTopology::FallbackDisplayNumber() {
  const auto devices = ListDevices();
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].attached && !devices[i].mirroring && !devices[i].primary)
      return static_cast<int>(i) + 1;
  return 0;
}

int DisplayTopology::MonitorIndex(int display) {
  const RandrScreen s = OpenScreen();
  if (!s || display < 1 || display > s.res->noutput) return -1;
  // The display number is taken as a position in the server's output list.
  const RROutput output = s.res->outputs[display - 1];
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(s.dpy.get(), s.root, False, &count);
  int index = -1;
  // The first monitor listing the output wins.
  for (int i = 0; i < count && index < 0; ++i)
    for (int o = 0; o < monitors[i].noutput; ++o)
      if (monitors[i].outputs[o] == output) index = i;
  if (monitors) XRRFreeMonitors(monitors);
  return index;
}

bool DisplayTopology::RecoverAfterCrash() {
  const std::string note = NoteFile();
  if (note.empty()) return false;
  std::ifstream in(note);
  std::string display, name, added;
  if (!in || !std::getline(in, display) || !std::getline(in, name)) return false;
  // The mode line may be missing; the note still counts, with mode 0.
  std::getline(in, added);
  in.close();
  const RandrScreen s = OpenScreen();
  // A note written for another display stays for a run on that display.
  if (!s || display != DisplayString(s.dpy.get())) return false;  // another display's note
  ::unlink(note.c_str());
  if (!IsVirtualOutputName(name)) return false;
  RRMode addedMode = 0;
  try {
    // An empty or non-numeric line throws; no mode is then deleted.
    addedMode = static_cast<RRMode>(std::stoul(added));
  } catch (...) {
    addedMode = 0;
  }
  for (int i = 0; i < s.res->noutput; ++i) {
    OutputPtr info(XRRGetOutputInfo(s.dpy.get(), s.res.get(), s.res->outputs[i]));
    if (!info || name != std::string(info->name, static_cast<size_t>(info->nameLen))) continue;
    // An output without a CRTC is down already, and the primary is never turned off.
    if (!info->crtc || s.res->outputs[i] == PrimaryOutput(s)) return false;
    // Only the output alone on its CRTC, as the attach left it.
    CrtcPtr c(XRRGetCrtcInfo(s.dpy.get(), s.res.get(), info->crtc));
    if (!c || c->noutput != 1) return false;
    return TurnOff(s, info->crtc, s.res->outputs[i], addedMode);
  }
  // No output of that name is left.
  return false;
}
