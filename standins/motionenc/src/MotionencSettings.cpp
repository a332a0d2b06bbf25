#include "MotionencSettings.h"

#include <algorithm>

namespace motionenc {

float CrfForQuality(int quality) {
  return 51.0f - 0.33f * static_cast<float>(std::clamp(quality, 1, 100));
}

bool ValidSettings(int width, int height, int quality) {
  auto side_ok = [](int s) { return s >= kMinSide && s <= kMaxSide && s % 2 == 0; };
  return side_ok(width) && side_ok(height) && quality >= 1 && quality <= 100;
}

bool FillParams(x264_param_t* p, int width, int height, int quality) {
  if (x264_param_default_preset(p, kPreset, kTune) < 0) return false;
  p->i_width = width;
  p->i_height = height;
  p->i_csp = X264_CSP_I420;
  p->i_fps_num = kFrameRate;
  p->i_fps_den = 1;
  p->rc.i_rc_method = X264_RC_CRF;
  p->rc.f_rf_constant = CrfForQuality(quality);
  p->b_annexb = 1;
  p->b_repeat_headers = 1;
  p->i_log_level = X264_LOG_ERROR;
  // Tell the decoder how the pixels were converted (BT.601, limited range).
  p->vui.b_fullrange = 0;
  p->vui.i_colorprim = 6;
  p->vui.i_transfer = 6;
  p->vui.i_colmatrix = 6;
  return x264_param_apply_profile(p, "high") == 0;
}

void ConvertBgrxToI420(const uint8_t* bgrx, ptrdiff_t stride, int width, int height, uint8_t* y,
                       ptrdiff_t y_stride, uint8_t* u, ptrdiff_t u_stride, uint8_t* v,
                       ptrdiff_t v_stride) {
  // BT.601 in 8.8 fixed point; every intermediate fits 16 bits, which lets the loops run on
  // wide vector lanes.
  for (int row = 0; row < height; row += 2) {
    const uint8_t* s0 = bgrx + row * stride;
    const uint8_t* s1 = s0 + stride;
    uint8_t* y0 = y + row * y_stride;
    uint8_t* y1 = y0 + y_stride;
    for (int x = 0; x < width; ++x) {
      y0[x] = uint8_t(
          (uint16_t(66 * s0[4 * x + 2] + 129 * s0[4 * x + 1] + 25 * s0[4 * x] + 128) >> 8) + 16);
      y1[x] = uint8_t(
          (uint16_t(66 * s1[4 * x + 2] + 129 * s1[4 * x + 1] + 25 * s1[4 * x] + 128) >> 8) + 16);
    }
    uint8_t* pu = u + (row / 2) * u_stride;
    uint8_t* pv = v + (row / 2) * v_stride;
    for (int x = 0; x < width / 2; ++x) {
      const int16_t b = int16_t((s0[8 * x] + s0[8 * x + 4] + s1[8 * x] + s1[8 * x + 4] + 2) >> 2);
      const int16_t g =
          int16_t((s0[8 * x + 1] + s0[8 * x + 5] + s1[8 * x + 1] + s1[8 * x + 5] + 2) >> 2);
      const int16_t r =
          int16_t((s0[8 * x + 2] + s0[8 * x + 6] + s1[8 * x + 2] + s1[8 * x + 6] + 2) >> 2);
      pu[x] = uint8_t(int16_t(int16_t(-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      pv[x] = uint8_t(int16_t(int16_t(112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
}

}  // namespace motionenc
