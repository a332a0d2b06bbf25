/*
 * Maps between a captured picture and its turned, scaled output. Set fixes the target size, the
 * quarter turns and the output size. ToOutput turns a changed target rectangle and widens it to
 * whole output pixels. Render fills an output rectangle by asking FromOutput which target pixel
 * each output pixel's centre lands on.
 */
#include "PictureTurn.h"

#include <cstring>

int QuarterTurns(int rotation) {
  if (rotation == 90) return 1;
  if (rotation == 180) return 2;
  if (rotation == 270) return 3;
  // Example: 90 gives 1 and 2 stays 2; 45 or -90 give 0.
  return (rotation >= 0 && rotation <= 3) ? rotation : 0;
}

void PictureTurn::Set(int target_width, int target_height, int turns, int out_width,
                      int out_height) {
  w_ = target_width;
  h_ = target_height;
  turns_ = turns;
  out_w_ = out_width;
  out_h_ = out_height;
}

// With an odd number of turns the target's height lies along the output's x.
double PictureTurn::ScaleX() const { return double(out_w_) / (turns_ % 2 == 1 ? h_ : w_); }
double PictureTurn::ScaleY() const { return double(out_h_) / (turns_ % 2 == 1 ? w_ : h_); }

DirtyRect PictureTurn::ToOutput(const DirtyRect& r) const {
  // Into the turned picture first (size rw x rh), then scaled outward to whole output pixels.
  DirtyRect t = r;
  int rw = w_, rh = h_;
  switch (turns_) {
    case 1:
      // Example: w_ 4 and h_ 2, one turn: target pixel (0,0) lands at (1,0) of the 2-wide turned
      // picture.
      t = {h_ - 1 - r.bottom, r.left, h_ - 1 - r.top, r.right};
      rw = h_, rh = w_;
      break;
    case 2:
      t = {w_ - 1 - r.right, h_ - 1 - r.bottom, w_ - 1 - r.left, h_ - 1 - r.top};
      break;
    case 3:
      t = {r.top, w_ - 1 - r.right, r.bottom, w_ - 1 - r.left};
      rw = h_, rh = w_;
      break;
    default:
      break;
  }
  // Example: rw 4 and out_w_ 2. A rectangle at column 1 gives left 1*2/4 = 0 and right (2*2+3)/4 -
  // 1 = 0.
  DirtyRect o{int(int64_t(t.left) * out_w_ / rw), int(int64_t(t.top) * out_h_ / rh),
              int((int64_t(t.right + 1) * out_w_ + rw - 1) / rw) - 1,
              int((int64_t(t.bottom + 1) * out_h_ + rh - 1) / rh) - 1};
  return Clip(o, {0, 0, out_w_ - 1, out_h_ - 1});
}

void PictureTurn::FromOutput(int ox, int oy, int& sx, int& sy) const {
  const bool turned = turns_ % 2 == 1;
  const int rw = turned ? h_ : w_, rh = turned ? w_ : h_;
  // Pixel centres: the output pixel's middle lands in the turned picture's pixel.
  const int rx = int((int64_t(2 * ox + 1) * rw) / (2 * int64_t(out_w_)));
  const int ry = int((int64_t(2 * oy + 1) * rh) / (2 * int64_t(out_h_)));
  switch (turns_) {
    case 1:
      sx = ry, sy = h_ - 1 - rx;
      break;
    case 2:
      sx = w_ - 1 - rx, sy = h_ - 1 - ry;
      break;
    case 3:
      sx = w_ - 1 - ry, sy = rx;
      break;
    default:
      sx = rx, sy = ry;
      break;
  }
}

void PictureTurn::Render(const DirtyRect& out, const uint8_t* target, uint8_t* output) const {
  for (int oy = out.top; oy <= out.bottom; ++oy) {
    uint8_t* dst = output + (size_t(oy) * out_w_) * 4;
    for (int ox = out.left; ox <= out.right; ++ox) {
      int sx = 0, sy = 0;
      FromOutput(ox, oy, sx, sy);
      // Target rows are w_ wide: the unturned picture is read, and FromOutput has already undone
      // the turn.
      std::memcpy(dst + size_t(ox) * 4, target + (size_t(sy) * w_ + sx) * 4, 4);
    }
  }
}
