#include "YuvToBgra.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

namespace beamora::sim {

namespace {

// BT.601 from 4:2:0 to B, G, R in 16-bit fixed point with 6 fraction bits, the arithmetic the
// wide form does in 16-bit lanes, so both give the same bytes. Every term stays within 16 bits
// except B's and R's sums near white, which the wide form saturates; those clamp to 255 either
// way. The coefficients are a picture's range's: limited (16-235) or full.
struct YuvCoefficients {
  // Luma: (Y - y_offset) times y_scale / 256, rounded, as vpmulhrsw works it out (y_scale is
  // the gain times 64 for the fraction bits and 256 more): 1.164 for the limited range wants
  // more than the 6 bits of the chroma coefficients.
  int16_t y_offset, y_scale;
  int16_t rv, gu, gv, bu;  // chroma: times (U - 128) or (V - 128)
};
constexpr YuvCoefficients kLimitedRange{16, 19077, 102, 25, 52, 129};
constexpr YuvCoefficients kFullRange{0, 16384, 90, 22, 46, 113};

// vpmulhrsw's rounding of (Y - y_offset) << 7 times y_scale.
inline int Luma(const YuvCoefficients& k, int y) {
  return ((y - k.y_offset) * 128 * k.y_scale + (1 << 14)) >> 15;
}

inline uint8_t Channel(int fixed) { return uint8_t(std::clamp((fixed + 32) >> 6, 0, 255)); }

// Pixels from..width of one row: luma py, chroma pu and pv (one per two pixels).
void PlainRow(const YuvCoefficients& k, const uint8_t* py, const uint8_t* pu, const uint8_t* pv,
              uint8_t* out, int from, int width) {
  for (int x = from; x < width; ++x) {
    const int c = Luma(k, py[x]);
    const int u = pu[x / 2] - 128, v = pv[x / 2] - 128;
    uint8_t* o = out + size_t(x) * 4;
    o[0] = Channel(c + k.bu * u);
    o[1] = Channel(c - k.gu * u - k.gv * v);
    o[2] = Channel(c + k.rv * v);
    o[3] = 0xFF;
  }
}

// Channel() on sixteen words.
__attribute__((target("avx2"))) inline __m256i Channels(__m256i fixed) {
  const __m256i v = _mm256_srai_epi16(_mm256_adds_epi16(fixed, _mm256_set1_epi16(32)), 6);
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// Sixteen pixels a step: words of luma and of each chroma byte twice, the sums saturated, then
// packed into B, G, R, A.
__attribute__((target("avx2"))) void RowAvx2(const YuvCoefficients& k, const uint8_t* py,
                                             const uint8_t* pu, const uint8_t* pv, uint8_t* out,
                                             int width) {
  const __m256i y_offset = _mm256_set1_epi16(k.y_offset), y_scale = _mm256_set1_epi16(k.y_scale);
  const __m256i rv = _mm256_set1_epi16(k.rv), gu = _mm256_set1_epi16(k.gu);
  const __m256i gv = _mm256_set1_epi16(k.gv), bu = _mm256_set1_epi16(k.bu);
  const __m256i mid = _mm256_set1_epi16(128);
  const __m256i alpha = _mm256_set1_epi16(int16_t(0xFF00));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i y =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(py + x)));
    const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pu + x / 2));
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pv + x / 2));
    const __m256i u = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8, u8)), mid);
    const __m256i v = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8, v8)), mid);
    const __m256i c =
        _mm256_mulhrs_epi16(_mm256_slli_epi16(_mm256_sub_epi16(y, y_offset), 7), y_scale);
    const __m256i b = Channels(_mm256_adds_epi16(c, _mm256_mullo_epi16(u, bu)));
    const __m256i g = Channels(_mm256_sub_epi16(_mm256_sub_epi16(c, _mm256_mullo_epi16(u, gu)),
                                                _mm256_mullo_epi16(v, gv)));
    const __m256i r = Channels(_mm256_adds_epi16(c, _mm256_mullo_epi16(v, rv)));
    // Words B | G << 8 and R | A << 8; per lane pixels 0-7 (low) and 8-15 (high).
    const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
    const __m256i ra = _mm256_or_si256(r, alpha);
    const __m256i lo = _mm256_unpacklo_epi16(bg, ra);  // pixels 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(bg, ra);  // pixels 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(x) * 4),
                        _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(x) * 4 + 32),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  PlainRow(k, py, pu, pv, out, x, width);
}

const YuvCoefficients& For(bool full_range) { return full_range ? kFullRange : kLimitedRange; }

}  // namespace

void YuvRowToBgraPlain(bool full_range, const uint8_t* py, const uint8_t* pu, const uint8_t* pv,
                       uint8_t* out, int width) {
  PlainRow(For(full_range), py, pu, pv, out, 0, width);
}

void YuvRowToBgraWide(bool full_range, const uint8_t* py, const uint8_t* pu, const uint8_t* pv,
                      uint8_t* out, int width) {
  RowAvx2(For(full_range), py, pu, pv, out, width);
}

bool YuvRowToBgraWideAvailable() { return __builtin_cpu_supports("avx2"); }

// A receiver converts every row of a scrolling screen for every picture: in plain loops that
// was more of its one thread's time than the decoding (57 % at 1920 x 1080, 175 pictures a
// second).
void YuvRowToBgra(bool full_range, const uint8_t* py, const uint8_t* pu, const uint8_t* pv,
                  uint8_t* out, int width) {
  static const bool wide = YuvRowToBgraWideAvailable();
  if (wide) {
    YuvRowToBgraWide(full_range, py, pu, pv, out, width);
  } else {
    YuvRowToBgraPlain(full_range, py, pu, pv, out, width);
  }
}

}  // namespace beamora::sim
