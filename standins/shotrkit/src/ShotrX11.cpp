// X11 capture: damage arrives as DAMAGE events (raw rectangles, read without a round trip),
// only the damaged rectangles travel through shared memory, and the picture is kept up to date
// in place, so a still screen costs no round trip and no pixel copy per frame period (one
// pointer query when the cursor is drawn).

#include "shotrkit/ShotrX11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "X11Connection.h"
#include "beamora/region/DirtyRectList.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/WindowBackend.h"
#include "beamora/ui/XEventWait.h"
#include "shotrkit/CaptureLayer.h"

namespace {

// More damaged rectangles than this in one period are fetched as their bounding box: each
// rectangle costs a round trip.
constexpr size_t kMaxDamageRects = 48;
// The shared-memory staging area: a fetch goes through it in bands of rows this large at most
// (at least one whole row), each copied out while it is still in the caches, instead of a
// second picture-sized area beside the picture itself (31.6 MiB at 3840 x 2160).
constexpr size_t kStagingBytes = 2u << 20;
// The pointer is looked at between frame periods only this long after it last moved: a resting
// pointer costs no round trip, and the next frame period notices when it starts moving again.
constexpr auto kPointerActiveFor = std::chrono::seconds(1);
// A cursor image larger than this is a broken server answer, not a cursor.
constexpr int kMaxCursorSide = 512;

std::mutex& ResolverMutex() {
  static std::mutex m;
  return m;
}
X11WindowResolver& Resolver() {
  static X11WindowResolver r;
  return r;
}

// Quarter turns clockwise from the rotation setting: 0..3 or degrees.
int QuarterTurns(int rotation) {
  if (rotation == 90) return 1;
  if (rotation == 180) return 2;
  if (rotation == 270) return 3;
  return (rotation >= 0 && rotation <= 3) ? rotation : 0;
}

// Geometry of what a configuration captures, in the coordinates of the drawable it reads.
struct Target {
  Drawable drawable = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The X window of a window core handle: the installed mapping's, else the program's X11 window
// backend's; 0 for none.
unsigned long XWindowFor(HWND window) {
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

constexpr char kCaptureLayerAtom[] = "_BEAMORA_CAPTURE_LAYER";

// The windows marked for the capture layer, as listed on the root window.
std::vector<Window> ReadCaptureLayerMarks(Display* dpy, Atom atom) {
  std::vector<Window> marks;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 4096, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && type == XA_WINDOW && format == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);  // format 32 is long
    marks.assign(ids, ids + count);
  }
  if (data != nullptr) XFree(data);
  return marks;
}

// The child of the root window that holds w (w itself for a top-level window); 0 when w is gone.
Window TopLevelOf(Display* dpy, Window w) {
  const Window root = DefaultRootWindow(dpy);
  for (int depth = 0; depth < 16; ++depth) {
    Window root_ret = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, w, &root_ret, &parent, &children, &count)) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
  return 0;
}

bool ResolveTarget(Display* dpy, const CaptureConfig& config, Target& t) {
  const Window root = DefaultRootWindow(dpy);
  if (config.window != nullptr) {
    const unsigned long id = XWindowFor(config.window);
    if (id == 0) return false;
    XWindowAttributes a{};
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
    if (config.monitor != 0) return false;  // without RandR the screen is the one monitor
    t = {root, 0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    return true;
  }
  const bool ok = config.monitor >= 0 && config.monitor < count;
  if (ok) {
    const XRRMonitorInfo& m = monitors[config.monitor];
    t = {root, m.x, m.y, m.width, m.height};
  }
  XRRFreeMonitors(monitors);
  return ok && t.width > 0 && t.height > 0;
}

class X11CaptureSource : public CaptureSource {
 public:
  ~X11CaptureSource() override { Close(); }

  bool GetSize(const CaptureConfig& config, int& width, int& height) override {
    X11Connection conn;  // its own: GetSize may be asked while the capture thread runs
    if (!conn.IsOpen()) return false;
    Target t;
    if (!ResolveTarget(conn.get(), config, t)) return false;
    const bool turned = QuarterTurns(config.rotation) % 2 == 1;
    width = turned ? t.height : t.width;
    height = turned ? t.width : t.height;
    return true;
  }

  bool Open(const CaptureConfig& config, int width, int height) override;
  bool Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) override;
  void Close() override;
  void SetCursor(const CursorSettings& cursor) override { cursor_ = cursor; }
  bool PointerMoved() override;
  ChangeWait WaitForChange(int timeout_ms, int wake_fd) override;

 private:
  bool IdentityTransform() const {
    return turns_ == 0 && out_w_ == target_.width && out_h_ == target_.height;
  }
  // Reads rect (target coordinates) from the server into shot_ (or straight into the output).
  bool Fetch(const DirtyRect& r, std::vector<uint8_t>& pixels);
  bool FetchShm(const DirtyRect& r, uint8_t* dst, long dst_stride);
  bool FetchPlain(const DirtyRect& r, uint8_t* dst, long dst_stride);
  // The output rectangle that covers a target rectangle.
  DirtyRect ToOutput(const DirtyRect& r) const;
  // Output pixel -> target pixel.
  void FromOutput(int ox, int oy, int& sx, int& sy) const;
  void Render(const DirtyRect& out, std::vector<uint8_t>& pixels) const;
  // Draws the cursor on top of the picture, saving what it covers; sets drawn_.
  void DrawCursor(std::vector<uint8_t>& pixels);
  void RestoreUnderCursor(std::vector<uint8_t>& pixels);
  void AddDamage(std::vector<ShotrRect>& damage, const DirtyRect& r) const;
  // The areas (target coordinates) of the viewable top-level windows that hold a marked window.
  std::vector<DirtyRect> MarkedAreas(std::vector<Window>& marked_tops);
  // Paints each marked area from the other top-level windows, bottom to top, and adds to
  // composed the areas whose picture changed.
  void LeaveOutMarked(std::vector<uint8_t>& pixels, std::vector<DirtyRect>& composed);

  std::unique_ptr<X11Connection> conn_;
  Target target_;
  int turns_ = 0;
  int out_w_ = 0, out_h_ = 0;
  bool first_ = true;
  // Shared memory used as the staging area of every fetch (capture size).
  XShmSegmentInfo shm_{};
  size_t shm_bytes_ = 0;
  bool shm_attached_ = false;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  ::Damage damage_ = 0;
  int damage_event_ = -1;
  int fixes_event_ = -1;
  // The capture layer: marked windows are left out of a monitor's picture unless layered windows
  // are captured.
  bool leave_out_marked_ = false;
  Atom mark_atom_ = 0;
  bool marks_stale_ = true;
  std::vector<Window> marks_;
  bool have_composite_ = false;
  bool redirected_ = false;
  std::vector<uint8_t> composed_;  // one marked area as composed this period
  // The whole target at capture size, kept only when the output is scaled or turned.
  std::vector<uint8_t> shot_;

  // Cursor: settings from CShotr, its image, where it was drawn and what it covered there.
  CursorSettings cursor_;
  bool have_fixes_ = false;
  bool cursor_image_stale_ = true;
  std::vector<uint32_t> cursor_argb_;  // premultiplied, at its own size
  int cursor_w_ = 0, cursor_h_ = 0, cursor_hot_x_ = 0, cursor_hot_y_ = 0;
  int pointer_x_ = -1, pointer_y_ = -1;  // root coordinates last seen
  uint64_t followed_serial_ = 0;
  std::chrono::steady_clock::time_point last_motion_{};
  bool use_requested_position_ = false;
  DirtyRect drawn_ = DirtyRect::Empty();  // output rectangle the cursor covers now
  std::vector<uint8_t> under_cursor_;     // its pixels before the cursor was drawn
};

bool X11CaptureSource::Open(const CaptureConfig& config, int width, int height) {
  Close();
  if (width <= 0 || height <= 0) return false;
  conn_ = std::make_unique<X11Connection>();
  if (!conn_->IsOpen()) return Close(), false;
  Display* dpy = conn_->get();
  if (!ResolveTarget(dpy, config, target_)) return Close(), false;
  turns_ = QuarterTurns(config.rotation);
  out_w_ = width;
  out_h_ = height;

  // Only 32-bit little-endian B, G, R, X pixels are read; other visuals are refused.
  XWindowAttributes a{};
  XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &a);
  visual_ = a.visual;
  depth_ = a.depth;
  if (visual_ == nullptr || visual_->red_mask != 0xFF0000 || visual_->green_mask != 0xFF00 ||
      visual_->blue_mask != 0xFF || (depth_ != 24 && depth_ != 32) ||
      ImageByteOrder(dpy) != LSBFirst)
    return Close(), false;

  if (XShmQueryExtension(dpy)) {
    const size_t row = size_t(target_.width) * 4;
    const size_t bytes = std::min(row * target_.height, std::max(kStagingBytes, row));
    shm_bytes_ = bytes;
    shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_.shmid >= 0) {
      shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      if (shm_.shmaddr == reinterpret_cast<char*>(-1)) shm_.shmaddr = nullptr;
      shm_.readOnly = False;
      if (shm_.shmaddr != nullptr && XShmAttach(dpy, &shm_) && conn_->SyncErrors() == 0)
        shm_attached_ = true;
      // Marked for removal now: it goes away with the last detach, even after a crash.
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      if (!shm_attached_ && shm_.shmaddr != nullptr) {
        shmdt(shm_.shmaddr);
        shm_.shmaddr = nullptr;
      }
    }
  }

  int error_base = 0;
  if (XDamageQueryExtension(dpy, &damage_event_, &error_base)) {
    damage_ = XDamageCreate(dpy, target_.drawable, XDamageReportRawRectangles);
  }
  int fixes_error = 0;
  have_fixes_ = XFixesQueryExtension(dpy, &fixes_event_, &fixes_error);
  if (have_fixes_) {
    XFixesSelectCursorInput(dpy, DefaultRootWindow(dpy), XFixesDisplayCursorNotifyMask);
  }
  leave_out_marked_ = !config.capture_layered && target_.drawable == DefaultRootWindow(dpy);
  if (leave_out_marked_) {
    // The list of marks is read again only when it changes.
    mark_atom_ = XInternAtom(dpy, kCaptureLayerAtom, False);
    XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
    int composite_event = 0, composite_error = 0;
    have_composite_ = XCompositeQueryExtension(dpy, &composite_event, &composite_error);
    marks_stale_ = true;
    marks_.clear();
  }
  if (conn_->SyncErrors() != 0) return Close(), false;
  if (!IdentityTransform()) shot_.assign(size_t(target_.width) * target_.height * 4, 0);
  first_ = true;
  cursor_image_stale_ = true;
  drawn_ = DirtyRect::Empty();
  return true;
}

void X11CaptureSource::Close() {
  if (conn_ && conn_->IsOpen()) {
    Display* dpy = conn_->get();
    if (damage_) XDamageDestroy(dpy, damage_);
    if (redirected_)
      XCompositeUnredirectSubwindows(dpy, DefaultRootWindow(dpy), CompositeRedirectAutomatic);
    if (shm_attached_) XShmDetach(dpy, &shm_);
    conn_->SyncErrors();
  }
  if (shm_.shmaddr != nullptr) shmdt(shm_.shmaddr);
  shm_ = {};
  shm_bytes_ = 0;
  shm_attached_ = false;
  damage_ = 0;
  redirected_ = false;
  marks_.clear();
  conn_.reset();
  shot_.clear();
  under_cursor_.clear();
}

bool X11CaptureSource::FetchShm(const DirtyRect& r, uint8_t* dst, long dst_stride) {
  Display* dpy = conn_->get();
  const int w = r.right - r.left + 1;
  const int band = int(std::max<size_t>(1, shm_bytes_ / (size_t(w) * 4)));
  for (int top = r.top; top <= r.bottom; top += band) {
    const int h = std::min(band, r.bottom - top + 1);
    XImage* image = XShmCreateImage(dpy, visual_, unsigned(depth_), ZPixmap, shm_.shmaddr, &shm_,
                                    unsigned(w), unsigned(h));
    if (image == nullptr) return false;
    const bool ok = XShmGetImage(dpy, target_.drawable, image, target_.x + r.left, target_.y + top,
                                 AllPlanes) &&
                    conn_->TakeError() == 0 && image->bits_per_pixel == 32;
    if (ok) {
      for (int y = 0; y < h; ++y)
        std::memcpy(dst + long(top + y) * dst_stride + long(r.left) * 4,
                    image->data + long(y) * image->bytes_per_line, size_t(w) * 4);
    }
    XDestroyImage(image);  // frees the header only; the segment stays
    if (!ok) return false;
  }
  return true;
}

bool X11CaptureSource::FetchPlain(const DirtyRect& r, uint8_t* dst, long dst_stride) {
  const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  XImage* image = XGetImage(conn_->get(), target_.drawable, target_.x + r.left, target_.y + r.top,
                            unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (image == nullptr) {
    conn_->TakeError();
    return false;
  }
  const bool ok = image->bits_per_pixel == 32;
  if (ok) {
    for (int y = 0; y < h; ++y)
      std::memcpy(dst + long(r.top + y) * dst_stride + long(r.left) * 4,
                  image->data + long(y) * image->bytes_per_line, size_t(w) * 4);
  }
  XDestroyImage(image);
  return ok;
}

bool X11CaptureSource::Fetch(const DirtyRect& r, std::vector<uint8_t>& pixels) {
  uint8_t* dst = IdentityTransform() ? pixels.data() : shot_.data();
  const long stride = long(target_.width) * 4;
  return shm_attached_ ? FetchShm(r, dst, stride) : FetchPlain(r, dst, stride);
}

DirtyRect X11CaptureSource::ToOutput(const DirtyRect& r) const {
  // Into the turned picture first (size rw x rh), then scaled outward to whole output pixels.
  const int w = target_.width, h = target_.height;
  DirtyRect t = r;
  int rw = w, rh = h;
  switch (turns_) {
    case 1:
      t = {h - 1 - r.bottom, r.left, h - 1 - r.top, r.right};
      rw = h, rh = w;
      break;
    case 2:
      t = {w - 1 - r.right, h - 1 - r.bottom, w - 1 - r.left, h - 1 - r.top};
      break;
    case 3:
      t = {r.top, w - 1 - r.right, r.bottom, w - 1 - r.left};
      rw = h, rh = w;
      break;
    default:
      break;
  }
  DirtyRect o{int(int64_t(t.left) * out_w_ / rw), int(int64_t(t.top) * out_h_ / rh),
              int((int64_t(t.right + 1) * out_w_ + rw - 1) / rw) - 1,
              int((int64_t(t.bottom + 1) * out_h_ + rh - 1) / rh) - 1};
  return Clip(o, {0, 0, out_w_ - 1, out_h_ - 1});
}

void X11CaptureSource::FromOutput(int ox, int oy, int& sx, int& sy) const {
  const int w = target_.width, h = target_.height;
  const bool turned = turns_ % 2 == 1;
  const int rw = turned ? h : w, rh = turned ? w : h;
  // Pixel centres: the output pixel's middle lands in the turned picture's pixel.
  const int rx = int((int64_t(2 * ox + 1) * rw) / (2 * int64_t(out_w_)));
  const int ry = int((int64_t(2 * oy + 1) * rh) / (2 * int64_t(out_h_)));
  switch (turns_) {
    case 1:
      sx = ry, sy = h - 1 - rx;
      break;
    case 2:
      sx = w - 1 - rx, sy = h - 1 - ry;
      break;
    case 3:
      sx = w - 1 - ry, sy = rx;
      break;
    default:
      sx = rx, sy = ry;
      break;
  }
}

void X11CaptureSource::Render(const DirtyRect& out, std::vector<uint8_t>& pixels) const {
  // Nearest pixel: the receiver scales again anyway, and this keeps a frame within its period.
  for (int oy = out.top; oy <= out.bottom; ++oy) {
    uint32_t* dst = reinterpret_cast<uint32_t*>(pixels.data()) + size_t(oy) * out_w_;
    for (int ox = out.left; ox <= out.right; ++ox) {
      int sx = 0, sy = 0;
      FromOutput(ox, oy, sx, sy);
      std::memcpy(&dst[ox], &shot_[(size_t(sy) * target_.width + sx) * 4], 4);
    }
  }
}

void X11CaptureSource::AddDamage(std::vector<ShotrRect>& damage, const DirtyRect& r) const {
  if (!r.IsEmpty()) damage.push_back(r);
}

void X11CaptureSource::RestoreUnderCursor(std::vector<uint8_t>& pixels) {
  if (drawn_.IsEmpty()) return;
  const int w = drawn_.right - drawn_.left + 1;
  for (int y = drawn_.top; y <= drawn_.bottom; ++y)
    std::memcpy(&pixels[(size_t(y) * out_w_ + drawn_.left) * 4],
                &under_cursor_[size_t(y - drawn_.top) * w * 4], size_t(w) * 4);
}

void X11CaptureSource::DrawCursor(std::vector<uint8_t>& pixels) {
  Display* dpy = conn_->get();
  drawn_ = DirtyRect::Empty();
  if (!cursor_.draw || !have_fixes_) return;
  if (cursor_image_stale_) {
    XFixesCursorImage* image = XFixesGetCursorImage(dpy);
    cursor_w_ = cursor_h_ = 0;
    if (image != nullptr && image->width > 0 && image->height > 0 &&
        image->width <= kMaxCursorSide && image->height <= kMaxCursorSide) {
      cursor_w_ = image->width;
      cursor_h_ = image->height;
      cursor_hot_x_ = image->xhot;
      cursor_hot_y_ = image->yhot;
      cursor_argb_.resize(size_t(cursor_w_) * cursor_h_);
      for (size_t i = 0; i < cursor_argb_.size(); ++i)
        cursor_argb_[i] = uint32_t(image->pixels[i]);  // unsigned long per pixel in Xlib
    }
    if (image != nullptr) XFree(image);
    cursor_image_stale_ = false;
  }
  Window root_ret, child_ret;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (XQueryPointer(dpy, target_.drawable, &root_ret, &child_ret, &rx, &ry, &wx, &wy, &mask)) {
    // A position requested by SetCursorPosition holds until the pointer itself moves.
    if (cursor_.position_serial != followed_serial_) {
      followed_serial_ = cursor_.position_serial;
      use_requested_position_ = true;
    } else if (rx != pointer_x_ || ry != pointer_y_) {
      use_requested_position_ = pointer_x_ < 0 ? use_requested_position_ : false;
    }
    if (rx != pointer_x_ || ry != pointer_y_) last_motion_ = std::chrono::steady_clock::now();
    pointer_x_ = rx;
    pointer_y_ = ry;
  }
  // Target coordinates of the hot spot.
  int px = target_.drawable == DefaultRootWindow(dpy) ? pointer_x_ - target_.x : wx;
  int py = target_.drawable == DefaultRootWindow(dpy) ? pointer_y_ - target_.y : wy;
  if (use_requested_position_) px = cursor_.position.x, py = cursor_.position.y;
  if (cursor_w_ == 0 || px < 0 || py < 0 || px >= target_.width || py >= target_.height) return;
  // The cursor keeps its size relative to the screen: scaled as the picture is, times the
  // requested cursor scale.
  const DirtyRect hot = ToOutput({px, py, px, py});
  const bool turned = turns_ % 2 == 1;
  const double fx = double(out_w_) / (turned ? target_.height : target_.width);
  const double fy = double(out_h_) / (turned ? target_.width : target_.height);
  const double s = std::clamp(cursor_.scale, 0.05, 16.0);
  const int cw = std::max(1, int(std::lround(cursor_w_ * fx * s)));
  const int ch = std::max(1, int(std::lround(cursor_h_ * fy * s)));
  const int x0 = hot.left - int(std::lround(cursor_hot_x_ * fx * s));
  const int y0 = hot.top - int(std::lround(cursor_hot_y_ * fy * s));
  drawn_ = Clip({x0, y0, x0 + cw - 1, y0 + ch - 1}, {0, 0, out_w_ - 1, out_h_ - 1});
  if (drawn_.IsEmpty()) return;
  const int dw = drawn_.right - drawn_.left + 1;
  under_cursor_.resize(size_t(dw) * (drawn_.bottom - drawn_.top + 1) * 4);
  for (int y = drawn_.top; y <= drawn_.bottom; ++y) {
    uint8_t* row = &pixels[(size_t(y) * out_w_ + drawn_.left) * 4];
    std::memcpy(&under_cursor_[size_t(y - drawn_.top) * dw * 4], row, size_t(dw) * 4);
    for (int x = drawn_.left; x <= drawn_.right; ++x) {
      const int cx = std::min(cursor_w_ - 1, int((x - x0) * cursor_w_ / cw));
      const int cy = std::min(cursor_h_ - 1, int((y - y0) * cursor_h_ / ch));
      const uint32_t c = cursor_argb_[size_t(cy) * cursor_w_ + cx];
      const unsigned alpha = c >> 24;
      uint8_t* p = &pixels[(size_t(y) * out_w_ + x) * 4];
      // Premultiplied source over the picture.
      p[0] = uint8_t(std::min(255u, (c & 0xFF) + p[0] * (255 - alpha) / 255));
      p[1] = uint8_t(std::min(255u, ((c >> 8) & 0xFF) + p[1] * (255 - alpha) / 255));
      p[2] = uint8_t(std::min(255u, ((c >> 16) & 0xFF) + p[2] * (255 - alpha) / 255));
    }
  }
}

bool X11CaptureSource::PointerMoved() {
  if (!conn_ || !conn_->IsOpen() || !cursor_.draw) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_motion_ > kPointerActiveFor) return false;
  Window root_ret, child_ret;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(conn_->get(), DefaultRootWindow(conn_->get()), &root_ret, &child_ret, &rx, &ry,
                     &wx, &wy, &mask))
    return false;
  const bool moved = rx != pointer_x_ || ry != pointer_y_;
  if (moved) last_motion_ = now;
  return moved;
}

ChangeWait X11CaptureSource::WaitForChange(int timeout_ms, int wake_fd) {
  // Only DAMAGE's reports say that the picture changed. The areas under marked windows are put
  // together from the windows below at every Grab and compared: a change there shows only then.
  if (!conn_ || !conn_->IsOpen() || damage_ == 0 || first_ ||
      (leave_out_marked_ && (marks_stale_ || !marks_.empty())))
    return ChangeWait::kCannot;
  switch (beamora::ui::WaitForXEvents(conn_->get(), timeout_ms, wake_fd)) {
    case beamora::ui::XWait::kEvents:
      return ChangeWait::kChanged;
    case beamora::ui::XWait::kTimedOut:
      return ChangeWait::kTimedOut;
    case beamora::ui::XWait::kWoken:
      return ChangeWait::kWoken;
    case beamora::ui::XWait::kLost:
      break;  // Grab finds out and starts over; waiting here again would only spin
  }
  return ChangeWait::kCannot;
}

bool X11CaptureSource::Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) {
  if (!conn_ || !conn_->IsOpen()) return false;
  Display* dpy = conn_->get();
  const size_t bytes = size_t(out_w_) * out_h_ * 4;
  if (pixels.size() != bytes) {
    pixels.assign(bytes, 0);
    first_ = true;
  }
  const DirtyRect whole{0, 0, target_.width - 1, target_.height - 1};
  std::vector<DirtyRect> changed;
  DirtyRect box = DirtyRect::Empty();
  // Everything the server reported so far; drawing it has not reported yet shows next period.
  beamora::ui::TakeXEvents(dpy, [&](const XEvent& event) {
    if (have_fixes_ && event.type == fixes_event_ + XFixesCursorNotify) cursor_image_stale_ = true;
    if (event.type == PropertyNotify && event.xproperty.atom == mark_atom_) marks_stale_ = true;
    if (damage_ == 0 || event.type != damage_event_ + XDamageNotify) return;
    const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
    // Root damage is in root coordinates: keep what falls on this monitor.
    const DirtyRect r = Clip(
        {d.area.x - target_.x, d.area.y - target_.y, d.area.x - target_.x + int(d.area.width) - 1,
         d.area.y - target_.y + int(d.area.height) - 1},
        whole);
    if (r.IsEmpty()) return;
    Union(box, r);
    if (changed.size() <= kMaxDamageRects) changed.push_back(r);
  });
  if (changed.size() > kMaxDamageRects) {
    changed.assign(1, box);
  } else if (changed.size() > 1) {
    // Overlapping reports are fetched once; close ones together (each fetch is a round trip).
    DirtyRectList merged;
    for (const DirtyRect& r : changed) merged.Add(r);
    changed = merged.rects();
  }
  if (damage_ == 0) changed.assign(1, whole);  // without DAMAGE every period is a new picture
  if (first_) changed.assign(1, whole);

  // The picture under the cursor must be whole before fresh pixels land on it.
  RestoreUnderCursor(pixels);
  const DirtyRect cursor_was = drawn_;
  drawn_ = DirtyRect::Empty();
  const bool cursor_image_was_stale = cursor_image_stale_;
  for (const DirtyRect& r : changed) {
    if (!Fetch(r, pixels)) {
      first_ = true;  // the next period starts over with a whole picture
      return false;
    }
    const DirtyRect out = ToOutput(r);
    if (!IdentityTransform()) Render(out, pixels);
    AddDamage(damage, out);
  }
  if (leave_out_marked_) {
    std::vector<DirtyRect> composed;
    LeaveOutMarked(pixels, composed);
    for (const DirtyRect& r : composed) {
      const DirtyRect out = ToOutput(r);
      if (!IdentityTransform()) Render(out, pixels);
      AddDamage(damage, out);
    }
  }
  DrawCursor(pixels);
  const bool moved = cursor_was.left != drawn_.left || cursor_was.top != drawn_.top ||
                     cursor_was.right != drawn_.right || cursor_was.bottom != drawn_.bottom;
  if (moved || cursor_image_was_stale) {
    AddDamage(damage, cursor_was);
    AddDamage(damage, drawn_);
  }
  if (first_) {
    damage.assign(1, {0, 0, out_w_ - 1, out_h_ - 1});
    first_ = false;
  }
  return true;
}

std::vector<DirtyRect> X11CaptureSource::MarkedAreas(std::vector<Window>& marked_tops) {
  Display* dpy = conn_->get();
  std::vector<DirtyRect> areas;
  const DirtyRect whole{0, 0, target_.width - 1, target_.height - 1};
  for (const Window mark : marks_) {
    const Window top = TopLevelOf(dpy, mark);
    XWindowAttributes a{};
    if (top == 0 || !XGetWindowAttributes(dpy, top, &a) || a.map_state != IsViewable) continue;
    marked_tops.push_back(top);
    const int w = a.width + 2 * a.border_width, h = a.height + 2 * a.border_width;
    const DirtyRect area =
        Clip({a.x - target_.x, a.y - target_.y, a.x - target_.x + w - 1, a.y - target_.y + h - 1},
             whole);
    if (!area.IsEmpty()) areas.push_back(area);
  }
  conn_->TakeError();  // a mark of a window that is gone is no error
  return areas;
}

void X11CaptureSource::LeaveOutMarked(std::vector<uint8_t>& pixels,
                                      std::vector<DirtyRect>& composed) {
  Display* dpy = conn_->get();
  const Window root = DefaultRootWindow(dpy);
  if (marks_stale_) {
    marks_ = ReadCaptureLayerMarks(dpy, mark_atom_);
    marks_stale_ = false;
  }
  if (marks_.empty()) return;
  if (have_composite_ && !redirected_) {
    // Every top-level window keeps its own whole picture from now on (the server still shows
    // them as before), so what lies under a marked window can be read.
    XCompositeRedirectSubwindows(dpy, root, CompositeRedirectAutomatic);
    redirected_ = true;
  }
  std::vector<Window> marked_tops;
  const std::vector<DirtyRect> areas = MarkedAreas(marked_tops);
  if (areas.empty()) return;

  Window root_ret = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, root, &root_ret, &parent, &children, &count)) return;
  std::vector<Window> stack(children, children + count);  // bottom to top
  if (children != nullptr) XFree(children);

  uint8_t* picture = IdentityTransform() ? pixels.data() : shot_.data();
  const long stride = long(target_.width) * 4;
  for (const DirtyRect& area : areas) {
    const int aw = area.right - area.left + 1, ah = area.bottom - area.top + 1;
    composed_.assign(size_t(aw) * ah * 4, 0);  // black where no window lies
    for (const Window w : stack) {
      if (std::find(marked_tops.begin(), marked_tops.end(), w) != marked_tops.end()) continue;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable ||
          a.c_class != InputOutput)
        continue;
      const int wx = a.x + a.border_width - target_.x, wy = a.y + a.border_width - target_.y;
      const DirtyRect part = Clip({wx, wy, wx + a.width - 1, wy + a.height - 1}, area);
      if (part.IsEmpty()) continue;
      // Without Composite the server keeps no picture of a covered window: black stays.
      if (!have_composite_) continue;
      const int pw = part.right - part.left + 1, ph = part.bottom - part.top + 1;
      XImage* image = XGetImage(dpy, w, part.left - wx, part.top - wy, unsigned(pw), unsigned(ph),
                                AllPlanes, ZPixmap);
      if (image == nullptr) continue;
      if (image->bits_per_pixel == 32) {
        for (int y = 0; y < ph; ++y)
          std::memcpy(
              &composed_[(size_t(part.top - area.top + y) * aw + (part.left - area.left)) * 4],
              image->data + long(y) * image->bytes_per_line, size_t(pw) * 4);
      }
      XDestroyImage(image);
    }
    conn_->TakeError();  // a window that went away meanwhile leaves its part as it was
    // Only a change becomes damage: a still screen under a marked window stays still.
    bool changed = false;
    for (int y = 0; y < ah; ++y) {
      uint8_t* row = picture + long(area.top + y) * stride + long(area.left) * 4;
      const uint8_t* want = &composed_[size_t(y) * aw * 4];
      if (std::memcmp(row, want, size_t(aw) * 4) == 0) continue;
      std::memcpy(row, want, size_t(aw) * 4);
      changed = true;
    }
    if (changed) composed.push_back(area);
  }
}

}  // namespace

bool SetCaptureLayerMark(HWND window, bool marked) {
  const unsigned long id = XWindowFor(window);
  if (id == 0) return false;
  X11Connection conn;
  if (!conn.IsOpen()) return false;
  Display* dpy = conn.get();
  const Window root = DefaultRootWindow(dpy);
  const Atom atom = XInternAtom(dpy, kCaptureLayerAtom, False);
  // The list is shared by every process on the display: read, change and write it in one piece.
  XGrabServer(dpy);
  std::vector<Window> marks = ReadCaptureLayerMarks(dpy, atom);
  std::vector<unsigned long> kept;
  for (const Window w : marks) {
    XWindowAttributes a{};
    if (w == id || !XGetWindowAttributes(dpy, w, &a)) continue;  // its own, or a window gone
    kept.push_back(w);
  }
  conn.TakeError();
  if (marked) kept.push_back(id);
  if (kept.empty()) {
    XDeleteProperty(dpy, root, atom);
  } else {
    XChangeProperty(dpy, root, atom, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(kept.data()), int(kept.size()));
  }
  XUngrabServer(dpy);
  return conn.SyncErrors() == 0;
}

bool X11DisplayReachable() {
  X11Connection conn;
  return conn.IsOpen();
}

std::unique_ptr<CaptureSource> MakeX11CaptureSource() {
  return std::make_unique<X11CaptureSource>();
}

void SetX11WindowResolver(X11WindowResolver resolver) {
  std::lock_guard<std::mutex> lock(ResolverMutex());
  Resolver() = std::move(resolver);
}
