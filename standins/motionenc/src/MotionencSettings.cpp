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

// The wide form works in 16-bit lanes with the plain loops' arithmetic: pixel bytes times
// signed byte coefficients (vpmaddubsw), sums that stay below 65,536, and the rounding and offset
// of the plain loops folded into one addition before the shift. Every step is exact, so the
// bytes are those of the plain loops.

// Luma of sixteen pixels (a and b, eight each) as words in the order vphaddw leaves them:
// a0-3 b0-3 | a4-7 b4-7.
__attribute__((target("avx2"))) inline __m256i Luma16(__m256i a, __m256i b) {
  // 129 does not fit a signed byte: 25 B + 65 G and 66 R from one product, 64 G from another.
  const __m256i first = _mm256_set1_epi32(0x00424119);   // B 25, G 65, R 66, X 0
  const __m256i second = _mm256_set1_epi32(0x00004000);  // G 64
  const __m256i sa =
      _mm256_add_epi16(_mm256_maddubs_epi16(a, first), _mm256_maddubs_epi16(a, second));
  const __m256i sb =
      _mm256_add_epi16(_mm256_maddubs_epi16(b, first), _mm256_maddubs_epi16(b, second));
  // 66 R + 129 G + 25 B + 128 + (16 << 8) <= 60,324: exact as unsigned words.
  const __m256i sum =
      _mm256_add_epi16(_mm256_hadd_epi16(sa, sb), _mm256_set1_epi16(128 + (16 << 8)));
  return _mm256_srli_epi16(sum, 8);
}

// Thirty-two luma bytes from four registers of eight pixels.
__attribute__((target("avx2"))) inline void Luma32(const __m256i p[4], uint8_t* y) {
  const __m256i bytes = _mm256_packus_epi16(Luma16(p[0], p[1]), Luma16(p[2], p[3]));
  // Four-pixel groups are now p0a p1a p2a p3a | p0b p1b p2b p3b.
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(y),
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// The rounded averages of the 2 x 2 squares of eight pixels of two rows, as words B, G, R, X per
// square: squares 0, 1 | 2, 3.
__attribute__((target("avx2"))) inline __m256i Average4(__m256i r0, __m256i r1) {
  // Each channel of two neighbouring pixels side by side, then added in pairs.
  const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4,
                                         1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(r0, pairs), ones),
                                       _mm256_maddubs_epi16(_mm256_shuffle_epi8(r1, pairs), ones));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
}

// U and V of the eight squares of sixteen pixels of two rows (r0a, r0b; r1a, r1b) as words:
// U of squares 0 1 4 5, V of 0 1 4 5 | U of 2 3 6 7, V of 2 3 6 7.
__attribute__((target("avx2"))) inline __m256i Chroma16(__m256i r0a, __m256i r0b, __m256i r1a,
                                                        __m256i r1b) {
  // Bytes: squares 0 1 4 5 | 2 3 6 7, each B, G, R, X.
  const __m256i avg = _mm256_packus_epi16(Average4(r0a, r1a), Average4(r0b, r1b));
  const __m256i coefU = _mm256_set1_epi32(int32_t(0x00DAB670));  // B 112, G -74, R -38
  const __m256i coefV = _mm256_set1_epi32(int32_t(0x0070A2EE));  // B -18, G -94, R 112
  // Each sum within -28,432..28,688; + 128 rounds, + (128 << 8) is the offset, which also makes
  // every word non-negative for the shift.
  const __m256i uv =
      _mm256_hadd_epi16(_mm256_maddubs_epi16(avg, coefU), _mm256_maddubs_epi16(avg, coefV));
  return _mm256_srli_epi16(_mm256_add_epi16(uv, _mm256_set1_epi16(int16_t(128 + (128 << 8)))), 8);
}

// Sixteen U and sixteen V bytes from thirty-two pixels of two rows.
__attribute__((target("avx2"))) inline void Chroma32(const __m256i r0[4], const __m256i r1[4],
                                                     uint8_t* u, uint8_t* v) {
  // Per lane: U 0 1 4 5 V 0 1 4 5 U 8 9 12 13 V 8 9 12 13 | the same with 2 3 6 7, 10 11 14 15.
  const __m256i bytes = _mm256_packus_epi16(Chroma16(r0[0], r0[1], r1[0], r1[1]),
                                            Chroma16(r0[2], r0[3], r1[2], r1[3]));
  // Squares 0-7 to the low lane, 8-15 to the high one, then into order, U before V.
  const __m256i halves = _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i order = _mm256_shuffle_epi8(
      halves, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                               3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
  const __m128i lo = _mm256_castsi256_si128(order);
  const __m128i hi = _mm256_extracti128_si256(order, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_unpacklo_epi64(lo, hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm_unpackhi_epi64(lo, hi));
}

// How far ahead of the rows being converted their bytes are asked for: a picture comes from
// memory, not the caches, and the conversion waits on it more than it computes. About three
// rows of a 1920 x 1080 picture, so the next pair of rows is on its way while this one is
// converted: a 1920 x 1080 picture from memory converts in 0.42-0.69 ms on one thread against
// 0.63-0.97 ms with 2 KiB, which only covered the rest of the rows under way.
constexpr int kAhead = 24576;

// Two rows, 32 pixels at a time; the plain loops take the columns left over.
__attribute__((target("avx2"))) void RowsAvx2(const uint8_t* s0, const uint8_t* s1, uint8_t* y0,
                                              uint8_t* y1, uint8_t* pu, uint8_t* pv, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i r0[4], r1[4];
    for (int k = 0; k < 128; k += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(s0 + 4 * x + kAhead + k), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(s1 + 4 * x + kAhead + k), _MM_HINT_T0);
    }
    for (int i = 0; i < 4; ++i) {
      r0[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s0 + 4 * x + 32 * i));
      r1[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s1 + 4 * x + 32 * i));
    }
    Luma32(r0, y0 + x);
    Luma32(r1, y1 + x);
    Chroma32(r0, r1, pu + x / 2, pv + x / 2);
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
  // Whole-pixel motion only: with sub-pixel refinement libx264 keeps three interpolated copies of
  // the luma beside every reference picture (2 x 26 MiB at 3840 x 2160, 2 x 7 MiB at 1920 x 1080)
  // and filters each new one. A screen moves by whole pixels (windows, scrolling, the pointer):
  // its bytes stay the same; a video playing on it costs a little more.
  p->analyse.i_subpel_refine = 0;
  // Key frames predict whole 16 x 16 blocks only. A key frame codes every block from the picture
  // alone, at about twice an ordinary picture's time, while the pictures painted meanwhile wait;
  // searching 8 x 8 and 4 x 4 predictions on each block made it a tenth dearer still (two
  // threads, 1920 x 1080: 12.1-14.3 ms against 11.7-12.6; 2560 x 1440: 24-26 ms against 21-23)
  // for bytes within a few per cent and quality within 0.4 dB. The flags cover I slices only:
  // ordinary pictures keep their own (analyse.inter), which still search small blocks wherever
  // one of theirs is predicted from the picture.
  p->analyse.intra = 0;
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
