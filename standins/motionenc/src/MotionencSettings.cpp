#include "MotionencSettings.h"

#include <immintrin.h>

#include <algorithm>

namespace motionenc {

namespace {

// BT.601 in 8.8 fixed point; every intermediate fits 16 bits. Columns from..width of two rows.
inline void PlainRows(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* pu,
                      uint8_t* pv, int from, int width) {
  for (int x = from; x < width; ++x) {
    y0[x] = uint8_t(
        (uint16_t(66 * s0[4 * x + 2] + 129 * s0[4 * x + 1] + 25 * s0[4 * x] + 128) >> 8) + 16);
    y1[x] = uint8_t(
        (uint16_t(66 * s1[4 * x + 2] + 129 * s1[4 * x + 1] + 25 * s1[4 * x] + 128) >> 8) + 16);
  }
  for (int x = from / 2; x < width / 2; ++x) {
    const int16_t b = int16_t((s0[8 * x] + s0[8 * x + 4] + s1[8 * x] + s1[8 * x + 4] + 2) >> 2);
    const int16_t g =
        int16_t((s0[8 * x + 1] + s0[8 * x + 5] + s1[8 * x + 1] + s1[8 * x + 5] + 2) >> 2);
    const int16_t r =
        int16_t((s0[8 * x + 2] + s0[8 * x + 6] + s1[8 * x + 2] + s1[8 * x + 6] + 2) >> 2);
    pu[x] = uint8_t(int16_t(int16_t(-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    pv[x] = uint8_t(int16_t(int16_t(112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  }
}

// Luma of eight pixels (B, G, R, X) as 32-bit lanes, in pixel order.
__attribute__((target("avx2"))) inline __m256i Luma8(__m256i px) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i coef = _mm256_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0, 25, 129, 66, 0, 25, 129,
                                         66, 0);
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero), coef);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero), coef);
  const __m256i sum = _mm256_hadd_epi32(lo, hi);
  return _mm256_add_epi32(_mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128)), 8),
                          _mm256_set1_epi32(16));
}

// Thirty-two luma bytes of one row.
__attribute__((target("avx2"))) inline void Luma32(const uint8_t* s, uint8_t* y) {
  const __m256i a = Luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
  const __m256i b = Luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)));
  const __m256i c = Luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64)));
  const __m256i d = Luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 96)));
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y),
                      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// U and V of four 2 x 2 squares (eight pixels of each row) as 32-bit lanes: U01 U23 V01 V23 |
// U45 U67 V45 V67 (by square).
__attribute__((target("avx2"))) inline __m256i Chroma4(__m256i r0, __m256i r1) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(r0, zero), _mm256_unpacklo_epi8(r1, zero));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(r0, zero), _mm256_unpackhi_epi8(r1, zero));
  const __m256i pairLo = _mm256_add_epi16(lo, _mm256_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256i pairHi = _mm256_add_epi16(hi, _mm256_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256i avg = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_unpacklo_epi64(pairLo, pairHi), _mm256_set1_epi16(2)), 2);
  const __m256i coefU = _mm256_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0,
                                          112, -74, -38, 0);
  const __m256i coefV = _mm256_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0,
                                          -18, -94, 112, 0);
  const __m256i uv = _mm256_hadd_epi32(_mm256_madd_epi16(avg, coefU), _mm256_madd_epi16(avg, coefV));
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(uv, _mm256_set1_epi32(128)), 8),
                          _mm256_set1_epi32(128));
}

// Eight U and eight V bytes from sixteen pixels of two rows.
__attribute__((target("avx2"))) inline void Chroma8(const uint8_t* s0, const uint8_t* s1, uint8_t* u,
                                                    uint8_t* v) {
  const __m256i a = Chroma4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1)));
  const __m256i b = Chroma4(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 32)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 32)));
  // Words per lane: U0 U1 V0 V1 U4 U5 V4 V5 | U2 U3 V2 V3 U6 U7 V6 V7.
  const __m256i words = _mm256_packs_epi32(a, b);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  const __m128i both = _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
  const __m128i order =
      _mm_shuffle_epi8(both, _mm_setr_epi8(0, 1, 8, 9, 4, 5, 12, 13, 2, 3, 10, 11, 6, 7, 14, 15));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(u), order);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_unpackhi_epi64(order, order));
}

// Two rows, 32 pixels at a time with the same arithmetic in 16- and 32-bit lanes (no
// intermediate overflows, so the bytes are those of the plain loops); the plain loops take the
// columns left over.
__attribute__((target("avx2"))) void RowsAvx2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                                              uint8_t* y1, uint8_t* pu, uint8_t* pv, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    Luma32(s0 + 4 * x, y0 + x);
    Luma32(s1 + 4 * x, y1 + x);
    Chroma8(s0 + 4 * x, s1 + 4 * x, pu + x / 2, pv + x / 2);
    Chroma8(s0 + 4 * x + 64, s1 + 4 * x + 64, pu + x / 2 + 8, pv + x / 2 + 8);
  }
  PlainRows(s0, s1, y0, y1, pu, pv, x, width);
}

}  // namespace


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
  // The wide form gives the same bytes as the plain one; a processor without it takes the plain.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  for (int row = 0; row < height; row += 2) {
    const uint8_t* s0 = bgrx + row * stride;
    const uint8_t* s1 = s0 + stride;
    uint8_t* y0 = y + row * y_stride;
    uint8_t* y1 = y0 + y_stride;
    uint8_t* pu = u + (row / 2) * u_stride;
    uint8_t* pv = v + (row / 2) * v_stride;
    if (avx2) {
      RowsAvx2(s0, s1, y0, y1, pu, pv, width);
    } else {
      PlainRows(s0, s1, y0, y1, pu, pv, 0, width);
    }
  }
}

}  // namespace motionenc
