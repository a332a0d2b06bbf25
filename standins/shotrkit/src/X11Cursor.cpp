/*
 * Draws the pointer into the output picture. Start subscribes to XFIXES cursor-change events, and
 * OnEvent marks the stored image stale. DrawAt fetches the image again only in that case, asks the
 * server where the pointer is, and blends the image at the scaled hot spot. Each grab must call
 * Restore before new pixels are written and Draw afterwards, because Restore puts back the pixels
 * saved from the last drawn rectangle and Draw saves new ones. PointerMoved lets the caller poll
 * for motion between frames.
 */
#include "X11Cursor.h"

#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The pointer is looked at between frame periods only this long after it last moved: a resting
// pointer costs no round trip, and the next frame period notices when it starts moving again.
constexpr auto kPointerActiveFor = std::chrono::seconds(1);
// A cursor image larger than this is a broken server answer, not a cursor.
constexpr int kMaxCursorSide = 512;

}  // namespace

bool X11Cursor::Start(Display* dpy, const X11Target& target, const PictureTurn& turn, int out_width,
                      int out_height) {
  dpy_ = nullptr;
  target_ = target;
  turn_ = &turn;
  out_w_ = out_width;
  out_h_ = out_height;
  image_stale_ = true;
  drawn_ = was_ = DirtyRect::Empty();
  int fixes_error = 0;
  if (!XFixesQueryExtension(dpy, &fixes_event_, &fixes_error)) return false;
  XFixesSelectCursorInput(dpy, DefaultRootWindow(dpy), XFixesDisplayCursorNotifyMask);
  dpy_ = dpy;
  return true;
}

void X11Cursor::Stop() {
  dpy_ = nullptr;
  drawn_ = DirtyRect::Empty();
  under_.clear();
}

bool X11Cursor::OnEvent(const XEvent& event) {
  if (dpy_ == nullptr || event.type != fixes_event_ + XFixesCursorNotify) return false;
  image_stale_ = true;
  return true;
}

// Copies under_ back, row by row, over was_, which DrawAt saved from this same output picture.
// Clearing drawn_ means a Draw that draws nothing leaves nothing to restore.
void X11Cursor::Restore(uint8_t* pixels) {
  was_ = drawn_;
  drawn_ = DirtyRect::Empty();
  if (was_.IsEmpty()) return;
  const int w = was_.right - was_.left + 1;
  for (int y = was_.top; y <= was_.bottom; ++y)
    std::memcpy(pixels + (size_t(y) * out_w_ + was_.left) * 4,
                &under_[size_t(y - was_.top) * w * 4], size_t(w) * 4);
}

void X11Cursor::Draw(uint8_t* pixels, std::vector<DirtyRect>& damage) {
  const DirtyRect was = was_;
  const bool image_was_stale = image_stale_;
  DrawAt(pixels);
  const bool moved = was.left != drawn_.left || was.top != drawn_.top ||
                     was.right != drawn_.right || was.bottom != drawn_.bottom;
  // A cursor that stayed put with the same image redraws exactly the pixels Restore removed, so it
  // adds no damage. A move reports both the old and the new rectangle.
  if (moved || image_was_stale) {
    if (!was.IsEmpty()) damage.push_back(was);
    if (!drawn_.IsEmpty()) damage.push_back(drawn_);
  }
}

void X11Cursor::DrawAt(uint8_t* pixels) {
  drawn_ = DirtyRect::Empty();
  if (!settings_.draw || dpy_ == nullptr) return;
  // An image with a side outside 1..512 leaves w_ at 0, and nothing is drawn until the next
  // cursor-change event.
  if (image_stale_) {
    XFixesCursorImage* image = XFixesGetCursorImage(dpy_);
    w_ = h_ = 0;
    if (image != nullptr && image->width > 0 && image->height > 0 &&
        image->width <= kMaxCursorSide && image->height <= kMaxCursorSide) {
      w_ = image->width;
      h_ = image->height;
      hot_x_ = image->xhot;
      hot_y_ = image->yhot;
      argb_.resize(size_t(w_) * h_);
      for (size_t i = 0; i < argb_.size(); ++i)
        argb_[i] = uint32_t(image->pixels[i]);  // unsigned long per pixel in Xlib
    }
    if (image != nullptr) XFree(image);
    image_stale_ = false;
  }
  Window root_ret, child_ret;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (XQueryPointer(dpy_, target_.drawable, &root_ret, &child_ret, &rx, &ry, &wx, &wy, &mask)) {
    // A position requested by SetCursorPosition holds until the pointer itself moves.
    if (settings_.position_serial != followed_serial_) {
      followed_serial_ = settings_.position_serial;
      use_requested_position_ = true;
    } else if (rx != pointer_x_ || ry != pointer_y_) {
      // A real motion drops the requested position, except before any pointer position has been
      // seen (pointer_x_ still -1).
      use_requested_position_ = pointer_x_ < 0 ? use_requested_position_ : false;
    }
    if (rx != pointer_x_ || ry != pointer_y_) last_motion_ = std::chrono::steady_clock::now();
    pointer_x_ = rx;
    pointer_y_ = ry;
  }
  // Target coordinates of the hot spot.
  const bool root = target_.drawable == DefaultRootWindow(dpy_);
  // On the root window, a monitor at x = 1920 with the pointer at root x 2000 gives px = 80.
  int px = root ? pointer_x_ - target_.x : wx;
  int py = root ? pointer_y_ - target_.y : wy;
  if (use_requested_position_) px = settings_.position.x, py = settings_.position.y;
  if (w_ == 0 || px < 0 || py < 0 || px >= target_.width || py >= target_.height) return;
  // The cursor keeps its size relative to the screen: scaled as the picture is, times the
  // requested cursor scale.
  const DirtyRect hot = turn_->ToOutput({px, py, px, py});
  const double fx = turn_->ScaleX(), fy = turn_->ScaleY();
  const double s = std::clamp(settings_.scale, 0.05, 16.0);
  // With a 24-pixel-wide image, picture scale 0.5 and cursor scale 2, cw is 24. A hot spot at 4
  // then puts x0 four pixels left of the hot spot.
  const int cw = std::max(1, int(std::lround(w_ * fx * s)));
  const int ch = std::max(1, int(std::lround(h_ * fy * s)));
  const int x0 = hot.left - int(std::lround(hot_x_ * fx * s));
  const int y0 = hot.top - int(std::lround(hot_y_ * fy * s));
  drawn_ = Clip({x0, y0, x0 + cw - 1, y0 + ch - 1}, {0, 0, out_w_ - 1, out_h_ - 1});
  if (drawn_.IsEmpty()) return;
  const int dw = drawn_.right - drawn_.left + 1;
  under_.resize(size_t(dw) * (drawn_.bottom - drawn_.top + 1) * 4);
  for (int y = drawn_.top; y <= drawn_.bottom; ++y) {
    uint8_t* row = pixels + (size_t(y) * out_w_ + drawn_.left) * 4;
    std::memcpy(&under_[size_t(y - drawn_.top) * dw * 4], row, size_t(dw) * 4);
    for (int x = drawn_.left; x <= drawn_.right; ++x) {
      // Nearest-neighbour sampling maps output column x to image column (x - x0) * w_ / cw, capped
      // at the last column.
      const int cx = std::min(w_ - 1, int((x - x0) * w_ / cw));
      const int cy = std::min(h_ - 1, int((y - y0) * h_ / ch));
      const uint32_t c = argb_[size_t(cy) * w_ + cx];
      // Each channel becomes source plus destination times (255 - alpha) / 255, capped at 255. The
      // picture's fourth byte is left as it was.
      const unsigned alpha = c >> 24;
      uint8_t* p = pixels + (size_t(y) * out_w_ + x) * 4;
      // Premultiplied source over the picture.
      p[0] = uint8_t(std::min(255u, (c & 0xFF) + p[0] * (255 - alpha) / 255));
      p[1] = uint8_t(std::min(255u, ((c >> 8) & 0xFF) + p[1] * (255 - alpha) / 255));
      p[2] = uint8_t(std::min(255u, ((c >> 16) & 0xFF) + p[2] * (255 - alpha) / 255));
    }
  }
}

bool X11Cursor::PointerMoved() {
  if (dpy_ == nullptr || !settings_.draw) return false;
  const auto now = std::chrono::steady_clock::now();
  // last_motion_ is set only here or by DrawAt, so after a second without seen motion this returns
  // false with no round trip. pointer_x_ changes only in DrawAt, so a move stays reported until it
  // is drawn.
  if (now - last_motion_ > kPointerActiveFor) return false;
  Window root_ret, child_ret;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root_ret, &child_ret, &rx, &ry, &wx, &wy,
                     &mask))
    return false;
  const bool moved = rx != pointer_x_ || ry != pointer_y_;
  if (moved) last_motion_ = now;
  return moved;
}
