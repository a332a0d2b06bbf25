/*
 * Shrinks or keeps a 4-byte B,G,R,X image by area averaging and packs the result into a 16- or
 * 32-bit picture. MakeTaps builds, once per axis, each output index's run of source pixels and
 * their normalized weights. ResampleInto uses the horizontal table on every source row into a
 * float buffer, then the vertical table over those rows. Put rounds and writes each pixel. Any
 * bad_alloc along the way becomes a false result.
 */
#include "StillResample.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// For each output index: the first source index and the weights of the source pixels it
// covers (they add up to 1).
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;  // count[i] weights for output i, back to back
  std::vector<size_t> offset;
};

// Example with src 5 and dst 2: the scale is 2.5. Output 0 covers [0, 2.5) and gets source 0, 1
// and 2 with weights 1, 1 and 0.5, normalized to 0.4, 0.4 and 0.2. Output 1 covers [2.5, 5) and
// gets 2, 3 and 4 with 0.2, 0.4 and 0.4.
Taps MakeTaps(int src, int dst) {
  Taps t;
  t.first.resize(dst);
  t.count.resize(dst);
  t.offset.resize(dst);
  const double scale = double(src) / dst;
  for (int i = 0; i < dst; ++i) {
    const double lo = i * scale;
    const double hi = std::min(double(src), (i + 1) * scale);
    int j0 = int(lo);
    // The 1e-9 keeps an edge that falls exactly on a pixel boundary from adding a zero-width tap.
    // The max keeps at least one tap, and the min keeps the last index below src.
    int j1 = std::min(src - 1, std::max(j0, int(hi - 1e-9)));
    t.first[i] = j0;
    t.offset[i] = t.weights.size();
    double sum = 0;
    for (int j = j0; j <= j1; ++j) {
      const double w = std::min(hi, double(j + 1)) - std::max(lo, double(j));
      t.weights.push_back(float(std::max(0.0, w)));
      sum += std::max(0.0, w);
    }
    if (sum <= 0) {  // an output pixel thinner than rounding: take the nearest source pixel
      t.weights.back() = 1.0f;
      sum = 1.0;
    }
    for (size_t k = t.offset[i]; k < t.weights.size(); ++k)
      t.weights[k] = float(t.weights[k] / sum);
    t.count[i] = j1 - j0 + 1;
  }
  return t;
}

// Weights sum to 1, so sums stay near 0..255, but float error can land just outside that range.
// The clamp keeps the result inside it, and the added 0.5 rounds to nearest.
uint8_t Clamp8(float v) { return uint8_t(std::clamp(int(v + 0.5f), 0, 255)); }

void Put(const StillPicture& out, int x, int y, uint8_t b, uint8_t g, uint8_t r) {
  uint8_t* p = out.data + long(y) * out.stride + long(x) * (out.bits / 8);
  if (out.bits == 32) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 0;
    return;
  }
  // Example: r 255, g 128, b 0 packs to 0xFC00 in 565 and to 0x7E00 in 555. Green keeps six bits
  // only in 565.
  const unsigned v = out.rgb565 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                                : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
  // The low byte is stored first, so the result is little-endian whatever the host order is.
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace

bool ResampleInto(const uint8_t* src, int width, int height, long src_stride,
                  const StillPicture& out, int x, int y, int dst_w, int dst_h) {
  try {
    const Taps h = MakeTaps(width, dst_w);
    const Taps v = MakeTaps(height, dst_h);
    // Horizontal pass over every source row into 3 floats per output column, then the vertical
    // pass straight into the picture.
    std::vector<float> rows(size_t(dst_w) * 3 * size_t(height));
    for (int sy = 0; sy < height; ++sy) {
      const uint8_t* in = src + long(sy) * src_stride;
      float* o = rows.data() + size_t(sy) * dst_w * 3;
      for (int i = 0; i < dst_w; ++i) {
        float b = 0, g = 0, r = 0;
        const float* w = h.weights.data() + h.offset[i];
        // Source pixels are 4 bytes apart, and the fourth byte is never read.
        const uint8_t* p = in + size_t(h.first[i]) * 4;
        for (int k = 0; k < h.count[i]; ++k, p += 4) {
          b += w[k] * p[0];
          g += w[k] * p[1];
          r += w[k] * p[2];
        }
        o[i * 3] = b;
        o[i * 3 + 1] = g;
        o[i * 3 + 2] = r;
      }
    }
    std::vector<float> acc(size_t(dst_w) * 3);
    for (int j = 0; j < dst_h; ++j) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      const float* w = v.weights.data() + v.offset[j];
      for (int k = 0; k < v.count[j]; ++k) {
        const float* row = rows.data() + size_t(v.first[j] + k) * dst_w * 3;
        for (size_t c = 0; c < acc.size(); ++c) acc[c] += w[k] * row[c];
      }
      for (int i = 0; i < dst_w; ++i)
        Put(out, x + i, y + j, Clamp8(acc[i * 3]), Clamp8(acc[i * 3 + 1]), Clamp8(acc[i * 3 + 2]));
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
