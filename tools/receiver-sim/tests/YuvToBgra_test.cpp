#include "YuvToBgra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using beamora::sim::YuvRowToBgra;
using beamora::sim::YuvRowToBgraPlain;
using beamora::sim::YuvRowToBgraWide;

// Rows of every luma value (twice, so a chroma pair holds two different ones) under one chroma
// pair, 19 pixels more than the wide form's 16-pixel steps take, so the plain tail runs too.
constexpr int kWidth = 2 * 256 + 19;

struct Rows {
  std::vector<uint8_t> y = std::vector<uint8_t>(kWidth);
  std::vector<uint8_t> u = std::vector<uint8_t>((kWidth + 1) / 2);
  std::vector<uint8_t> v = std::vector<uint8_t>((kWidth + 1) / 2);
  Rows() {
    for (int x = 0; x < kWidth; ++x) y[x] = uint8_t((x * 7) % 256);
  }
  void Chroma(int cu, int cv) {
    std::fill(u.begin(), u.end(), uint8_t(cu));
    std::fill(v.begin(), v.end(), uint8_t(cv));
  }
};

// The reference: BT.601 in doubles, rounded and clamped.
int Reference(double value) { return std::clamp(int(std::lround(value)), 0, 255); }

struct Range {
  const char* name;
  bool full;
};
constexpr Range kRanges[] = {{"limited", false}, {"full", true}};

// Every luma and chroma value, in both ranges: the two forms give the same bytes, and those lie
// within two levels of BT.601 worked out exactly.
TEST(YuvToBgraTest, BothFormsGiveTheSameBytesCloseToBt601) {
  const bool wide = beamora::sim::YuvRowToBgraWideAvailable();
  Rows rows;
  std::vector<uint8_t> plain(size_t(kWidth) * 4), wide_out(size_t(kWidth) * 4);
  for (const Range& range : kRanges) {
    const double ks = range.full ? 1.0 : 255.0 / 224.0;
    const double ys = range.full ? 1.0 : 255.0 / 219.0;
    const int y0 = range.full ? 0 : 16;
    int worst = 0, mismatches = 0;
    for (int cu = 0; cu < 256; ++cu) {
      for (int cv = 0; cv < 256; ++cv) {
        rows.Chroma(cu, cv);
        YuvRowToBgraPlain(range.full, rows.y.data(), rows.u.data(), rows.v.data(), plain.data(),
                          kWidth);
        if (wide) {
          YuvRowToBgraWide(range.full, rows.y.data(), rows.u.data(), rows.v.data(), wide_out.data(),
                           kWidth);
          if (plain != wide_out) ++mismatches;
        }
        for (int x = 0; x < kWidth; ++x) {
          const double c = (rows.y[x] - y0) * ys, u = (cu - 128) * ks, v = (cv - 128) * ks;
          const int expected[4] = {Reference(c + 1.772 * u),
                                   Reference(c - 0.344136 * u - 0.714136 * v),
                                   Reference(c + 1.402 * v), 255};
          for (int i = 0; i < 4; ++i)
            worst = std::max(worst, std::abs(plain[size_t(x) * 4 + i] - expected[i]));
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << range.name << ": chroma pairs where the forms differ";
    EXPECT_LE(worst, 2) << range.name << ": largest difference from BT.601";
  }
}

// The one entry point takes whichever form the processor has: same bytes as the plain one.
TEST(YuvToBgraTest, EntryPointMatchesThePlainForm) {
  Rows rows;
  rows.Chroma(90, 200);
  std::vector<uint8_t> plain(size_t(kWidth) * 4), chosen(size_t(kWidth) * 4);
  YuvRowToBgraPlain(false, rows.y.data(), rows.u.data(), rows.v.data(), plain.data(), kWidth);
  YuvRowToBgra(false, rows.y.data(), rows.u.data(), rows.v.data(), chosen.data(), kWidth);
  EXPECT_EQ(plain, chosen);
}

}  // namespace
