/*
 * Fits the capture with 64-bit arithmetic so enlarged, overscanned sizes cannot overflow, then
 * divides by the enlarge factor and clamps each side to 16 bits.
 */
#include "FrameFit.h"

#include <algorithm>
#include <cstdint>

bool FitCaptureToDevice(const FrameFitInput& in, int* width, int* height) {
  const int64_t e = std::max(in.enlarge, 1);
  const int64_t nw = e * (int64_t{in.captureWidth} + 2 * int64_t{std::max(in.overscanX, 0)});
  const int64_t nh = e * (int64_t{in.captureHeight} + 2 * int64_t{std::max(in.overscanY, 0)});
  const int64_t dw = in.deviceWidth, dh = in.deviceHeight;
  if (nw <= 0 || nh <= 0 || dw <= 0 || dh <= 0) return false;
  int64_t w, h;
  if (nw <= dw && nh <= dh) {
    w = dw;
    h = dh;
  } else if (in.stretch) {
    w = nw;
    h = nh;
  } else if (static_cast<double>(dh) / static_cast<double>(nh) >
             static_cast<double>(dw) / static_cast<double>(nw)) {
    w = nw;
    h = dh * nw / dw;
  } else {
    h = nh;
    w = nh * dw / dh;
  }
  // The receiver's frame fields are 16 bits wide.
  *width = static_cast<int>(std::min<int64_t>(w / e, 0xFFFF));
  *height = static_cast<int>(std::min<int64_t>(h / e, 0xFFFF));
  return true;
}
