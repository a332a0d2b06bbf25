// X11 capture: damage arrives as DAMAGE events (raw rectangles, read without a round trip), the
// changed areas come from the server straight into the shared memory that holds the picture,
// one request each, and the picture is kept up to date in place, so a still screen costs no
// round trip and no pixel copy per frame period (one pointer query when the cursor is drawn).
// The concerns live beside this file: the target (X11Target), the picture in shared memory
// (X11SharedPicture), damage (X11Damage), the cursor (X11Cursor), the capture layer's marked
// windows (X11MarkedWindows), rotation and scaling (PictureTurn).

#include "shotrkit/ShotrX11.h"

#include <X11/Xlib.h>

#include <memory>
#include <vector>

#include "PictureTurn.h"
#include "X11Connection.h"
#include "X11Cursor.h"
#include "X11Damage.h"
#include "X11MarkedWindows.h"
#include "X11SharedPicture.h"
#include "X11Target.h"
#include "beamora/ui/XEventWait.h"

namespace {

class X11CaptureSource : public CaptureSource {
 public:
  ~X11CaptureSource() override { Close(); }

  bool GetSize(const CaptureConfig& config, int& width, int& height) override {
    X11Connection conn;  // its own: GetSize may be asked while the capture thread runs
    if (!conn.IsOpen()) return false;
    X11Target t;
    if (!ResolveX11Target(conn.get(), config, t)) return false;
    const bool turned = QuarterTurns(config.rotation) % 2 == 1;
    width = turned ? t.height : t.width;
    height = turned ? t.width : t.height;
    return true;
  }

  bool Open(const CaptureConfig& config, int width, int height) override;
  bool Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) override;
  uint8_t* Picture() override { return output_; }
  void Close() override;
  void SetCursor(const CursorSettings& cursor) override { cursor_.Set(cursor); }
  bool PointerMoved() override { return conn_ && conn_->IsOpen() && cursor_.PointerMoved(); }
  ChangeWait WaitForChange(int timeout_ms, int wake_fd) override;

 private:
  std::unique_ptr<X11Connection> conn_;
  X11Target target_;
  PictureTurn turn_;
  int out_w_ = 0, out_h_ = 0;
  bool first_ = true;
  // The target's picture as the server writes it; the output is that picture itself, or, turned
  // or scaled, a picture of its own rendered from it.
  X11SharedPicture shot_;
  std::vector<uint8_t> turned_;
  uint8_t* output_ = nullptr;
  X11Damage damage_;
  X11Cursor cursor_;
  X11MarkedWindows marked_;
  std::vector<DirtyRect> changed_, composed_;  // one Grab's: capacities kept
};

bool X11CaptureSource::Open(const CaptureConfig& config, int width, int height) {
  Close();
  if (width <= 0 || height <= 0) return false;
  conn_ = std::make_unique<X11Connection>();
  if (!conn_->IsOpen()) return Close(), false;
  Display* dpy = conn_->get();
  if (!ResolveX11Target(dpy, config, target_)) return Close(), false;
  out_w_ = width;
  out_h_ = height;
  turn_.Set(target_.width, target_.height, QuarterTurns(config.rotation), width, height);

  // Only 32-bit little-endian B, G, R, X pixels are read; other visuals are refused.
  XWindowAttributes a{};
  XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &a);
  Visual* visual = a.visual;
  if (visual == nullptr || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
      visual->blue_mask != 0xFF || (a.depth != 24 && a.depth != 32) ||
      ImageByteOrder(dpy) != LSBFirst)
    return Close(), false;
  if (!shot_.Open(*conn_, target_, visual, a.depth)) return Close(), false;
  damage_.Start(dpy, target_);
  cursor_.Start(dpy, target_, turn_, out_w_, out_h_);
  marked_.Start(*conn_, target_, config.capture_layered);
  if (conn_->SyncErrors() != 0) return Close(), false;
  if (turn_.Identity()) {
    output_ = shot_.data();
  } else {
    turned_.assign(size_t(out_w_) * out_h_ * 4, 0);
    output_ = turned_.data();
  }
  first_ = true;
  return true;
}

void X11CaptureSource::Close() {
  if (conn_ && conn_->IsOpen()) {
    damage_.Stop(conn_->get());
    marked_.Stop();
    shot_.Close();
    conn_->SyncErrors();
  }
  damage_.Stop(nullptr);
  marked_.Stop();
  shot_.Close();
  cursor_.Stop();
  conn_.reset();
  turned_.clear();
  turned_.shrink_to_fit();
  output_ = nullptr;
}

ChangeWait X11CaptureSource::WaitForChange(int timeout_ms, int wake_fd) {
  // Only DAMAGE's reports say that the picture changed. The areas under marked windows are put
  // together from the windows below at every Grab and compared: a change there shows only then.
  if (!conn_ || !conn_->IsOpen() || !damage_.active() || first_ || marked_.MayChangeUnseen())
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

bool X11CaptureSource::Grab(std::vector<uint8_t>& /*pixels: the picture is Picture()*/,
                            std::vector<ShotrRect>& damage) {
  if (!conn_ || !conn_->IsOpen() || output_ == nullptr) return false;
  // Everything the server reported so far; drawing it has not reported yet shows next period.
  beamora::ui::TakeXEvents(conn_->get(), [&](const XEvent& event) {
    if (!damage_.OnEvent(event) && !cursor_.OnEvent(event)) marked_.OnEvent(event);
  });
  damage_.Take(changed_);
  // Without DAMAGE every period is a new picture.
  if (first_ || !damage_.active())
    changed_.assign(1, {0, 0, target_.width - 1, target_.height - 1});

  // The picture under the cursor must be whole before fresh pixels land on it.
  cursor_.Restore(output_);
  if (!shot_.Fetch(changed_)) {
    first_ = true;  // the next period starts over with a whole picture
    return false;
  }
  const auto changed = [&](const DirtyRect& r) {
    const DirtyRect out = turn_.ToOutput(r);
    if (!turn_.Identity()) turn_.Render(out, shot_.data(), output_);
    if (!out.IsEmpty()) damage.push_back(out);
  };
  for (const DirtyRect& r : changed_) changed(r);
  composed_.clear();
  marked_.LeaveOut(shot_.data(), shot_.stride(), composed_);
  for (const DirtyRect& r : composed_) changed(r);
  cursor_.Draw(output_, damage);
  if (first_) {
    damage.assign(1, {0, 0, out_w_ - 1, out_h_ - 1});
    first_ = false;
  }
  return true;
}

}  // namespace

bool X11DisplayReachable() {
  X11Connection conn;
  return conn.IsOpen();
}

std::unique_ptr<CaptureSource> MakeX11CaptureSource() {
  return std::make_unique<X11CaptureSource>();
}
