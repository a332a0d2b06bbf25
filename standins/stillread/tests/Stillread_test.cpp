// The still reader loaded by name as the SDK loads it: decoded and shrunk pictures against a
// reference decode, the row padding of 16-bit pictures, bad files that must fail cleanly, and
// the fuzz target's seed pictures.
#include "stillread/Stillread.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "JpegFile.h"
#include "TestEnv.h"
#include "beamora/base/SharedLibrary.h"

namespace {

using beamora::base::SharedLibrary;

struct Reader {
  SharedLibrary lib = SharedLibrary::Load("stillread");
  GetJpegHeaderFn header = lib.Function<int(int*, int*, const char*)>("GetJpegHeader");
  LoadJpegFileZFn load =
      lib.Function<int(void*, const char*, int, int, int, int, int, int, int, int)>(
          "LoadJpegFileZ");
};

// A picture with what slides hold: smooth gradients, flat boxes, thin lines and a disc.
std::vector<uint8_t> SlidePicture(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * w + x) * 4];
      const double fx = double(x) / w, fy = double(y) / h;
      q[0] = uint8_t(40 + 180 * fx);
      q[1] = uint8_t(60 + 150 * fy);
      q[2] = uint8_t(128 + 100 * std::sin(6.28 * (fx + fy)));
      q[3] = 0;
      if (fx > 0.1 && fx < 0.4 && fy > 0.2 && fy < 0.5) q[0] = q[1] = q[2] = 230;  // a box
      if ((x / std::max(1, w / 100)) % 10 == 0) q[1] = 20;                         // lines
      const double dx = fx - 0.7, dy = fy - 0.6;
      if (dx * dx + dy * dy < 0.02) q[2] = 240, q[0] = 30;  // a disc
    }
  }
  return p;
}

std::string WriteJpeg(const std::filesystem::path& dir, const std::string& name, int w, int h) {
  const std::vector<uint8_t> pixels = SlidePicture(w, h);
  const std::string path = (dir / name).string();
  EXPECT_TRUE(beamora::test::WriteJpegFile(path, pixels.data(), w, h, 92, TJSAMP_420));
  return path;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Full-size decode, then each output pixel the exact average of the area it covers.
std::vector<double> ReferenceImage(const std::string& path, int ow, int oh) {
  const std::vector<uint8_t> jpeg = ReadAll(path);
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, ss = 0, cs = 0;
  tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &ss, &cs);
  std::vector<uint8_t> full(size_t(w) * h * 4);
  EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), full.data(), w, w * 4, h, TJPF_BGRX, 0), 0);
  tjDestroy(tj);
  std::vector<double> out(size_t(ow) * oh * 3);
  const double sx = double(w) / ow, sy = double(h) / oh;
  for (int oy = 0; oy < oh; ++oy) {
    for (int ox = 0; ox < ow; ++ox) {
      double acc[3] = {0, 0, 0}, total = 0;
      for (int y = int(oy * sy); y < std::min(h, int(std::ceil((oy + 1) * sy))); ++y) {
        const double wy = std::min((oy + 1) * sy, y + 1.0) - std::max(oy * sy, double(y));
        for (int x = int(ox * sx); x < std::min(w, int(std::ceil((ox + 1) * sx))); ++x) {
          const double wx = std::min((ox + 1) * sx, x + 1.0) - std::max(ox * sx, double(x));
          const uint8_t* p = &full[(size_t(y) * w + x) * 4];
          for (int c = 0; c < 3; ++c) acc[c] += wx * wy * p[c];
          total += wx * wy;
        }
      }
      for (int c = 0; c < 3; ++c) out[(size_t(oy) * ow + ox) * 3 + c] = acc[c] / total;
    }
  }
  return out;
}

// B, G, R of picture pixel (x, y) as the reader wrote it, 16-bit values widened.
void PixelAt(const std::vector<uint8_t>& buf, long stride, int bits, bool rgb565, int x, int y,
             double bgr[3]) {
  const uint8_t* p = &buf[size_t(y) * stride + size_t(x) * (bits / 8)];
  if (bits == 32) {
    for (int c = 0; c < 3; ++c) bgr[c] = p[c];
    return;
  }
  const unsigned v = p[0] | (p[1] << 8);
  if (rgb565) {
    bgr[0] = (v & 31) << 3, bgr[1] = ((v >> 5) & 63) << 2, bgr[2] = (v >> 11) << 3;
  } else {
    bgr[0] = (v & 31) << 3, bgr[1] = ((v >> 5) & 31) << 3, bgr[2] = ((v >> 10) & 31) << 3;
  }
}

// The reference reduced to the same depth, so 16-bit pictures are judged on decoding only.
double Quantize(double v, int bits, bool six) {
  if (bits == 32) return v;
  const int keep = six ? 2 : 3;
  return double((int(std::lround(v)) >> keep) << keep);
}

struct ScaleCase {
  const char* name;
  int file_w, file_h;
  int image_w, image_h, x, y, pic_w, pic_h, bits;
  bool rgb565;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class StillreadScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(StillreadScale, MatchesAReferenceDecodeAndTouchesOnlyTheImage) {
  const ScaleCase& c = GetParam();
  beamora::test::TempDir dir;
  Reader r;
  ASSERT_TRUE(r.lib.IsLoaded()) << r.lib.error();
  ASSERT_NE(r.header, nullptr);
  ASSERT_NE(r.load, nullptr);
  const std::string path = WriteJpeg(dir.path(), "slide.jpg", c.file_w, c.file_h);
  int w = 0, h = 0;
  ASSERT_EQ(r.header(&w, &h, path.c_str()), 0);
  EXPECT_EQ(w, c.file_w);
  EXPECT_EQ(h, c.file_h);

  const long stride = StillreadStride(c.pic_w, c.bits);
  const size_t guard = 64;
  const uint8_t kUntouched = 0xA5;  // outside the image nothing may change
  std::vector<uint8_t> buf(size_t(stride) * c.pic_h + guard, kUntouched);
  ASSERT_EQ(r.load(buf.data(), path.c_str(), c.image_w, c.image_h, c.x, c.y, c.pic_w, c.pic_h,
                   c.bits, c.rgb565),
            0);

  const std::vector<double> ref = ReferenceImage(path, c.image_w, c.image_h);
  double squared = 0;
  for (int y = 0; y < c.image_h; ++y) {
    for (int x = 0; x < c.image_w; ++x) {
      double got[3];
      PixelAt(buf, stride, c.bits, c.rgb565, c.x + x, c.y + y, got);
      for (int ch = 0; ch < 3; ++ch) {
        const double want =
            Quantize(ref[(size_t(y) * c.image_w + x) * 3 + ch], c.bits, c.rgb565 && ch == 1);
        squared += (got[ch] - want) * (got[ch] - want);
      }
    }
  }
  const double mse = squared / (double(c.image_w) * c.image_h * 3);
  const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 35.0) << c.name;
  RecordProperty("psnr_db", std::to_string(psnr));

  // Every byte outside the image rectangle, row padding and the guard included, is as it was.
  const int bpp = c.bits / 8;
  size_t changed = 0;
  for (size_t i = 0; i < buf.size(); ++i) {
    const long row = long(i / size_t(stride));
    const long col = long(i % size_t(stride)) / bpp;
    const bool inside = i < size_t(stride) * c.pic_h && row >= c.y && row < c.y + c.image_h &&
                        col >= c.x && col < c.x + c.image_w &&
                        long(i % size_t(stride)) < long(c.pic_w) * bpp;
    if (!inside && buf[i] != kUntouched) ++changed;
  }
  EXPECT_EQ(changed, 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StillreadScale,
    ::testing::Values(
        // A camera photo shrunk into a full-HD picture, centred.
        ScaleCase{"4000x3000", 4000, 3000, 1440, 1080, 240, 0, 1920, 1080, 32, false},
        // A small picture keeps its size in the middle of the picture.
        ScaleCase{"640x480", 640, 480, 640, 480, 640, 300, 1920, 1080, 32, false},
        // 16-bit rows of 2,730 bytes are padded to 2,732.
        ScaleCase{"565 1365 wide", 2730, 1536, 1365, 768, 0, 0, 1365, 768, 16, true},
        ScaleCase{"555 1365 wide", 1365, 700, 1365, 700, 0, 30, 1365, 768, 16, false}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(Stillread, RowStrideIsPaddedToFourBytes) {
  EXPECT_EQ(StillreadStride(1366, 16), 2732);
  EXPECT_EQ(StillreadStride(1365, 16), 2732);
  EXPECT_EQ(StillreadStride(1365, 32), 5460);
  EXPECT_EQ(StillreadStride(1, 16), 4);
}

// Bad input gives an error and writes nothing outside the picture.
TEST(Stillread, BadFilesAndArgumentsFailCleanly) {
  beamora::test::TempDir dir;
  Reader r;
  ASSERT_TRUE(r.lib.IsLoaded()) << r.lib.error();
  const std::string good = WriteJpeg(dir.path(), "good.jpg", 320, 240);
  const std::vector<uint8_t> bytes = ReadAll(good);
  auto write = [&](const char* name, const std::vector<uint8_t>& b) {
    const std::string p = (dir.path() / name).string();
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), long(b.size()));
    return p;
  };
  std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
  std::vector<uint8_t> corrupt = bytes;
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i) corrupt[i] = uint8_t(i * 37);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};

  struct Case {
    const char* name;
    std::string path;
    int iw, ih, x, y, pw, ph, bits;
    int header_rc;  // 1: GetJpegHeader succeeds
    int load_rc;
  };
  const std::string none = (dir.path() / "missing.jpg").string();
  const Case cases[] = {
      {"truncated", write("t.jpg", truncated), 320, 240, 0, 0, 320, 240, 32, 1,
       STILLREAD_DECODE_FAILED},
      {"empty", write("e.jpg", {}), 320, 240, 0, 0, 320, 240, 32, STILLREAD_NOT_JPEG,
       STILLREAD_NOT_JPEG},
      {"png", write("p.jpg", png), 320, 240, 0, 0, 320, 240, 32, STILLREAD_NOT_JPEG,
       STILLREAD_NOT_JPEG},
      {"missing", none, 320, 240, 0, 0, 320, 240, 32, STILLREAD_OPEN_FAILED, STILLREAD_OPEN_FAILED},
      {"image outside picture", good, 320, 240, 1, 0, 320, 240, 32, 1, STILLREAD_BAD_ARGUMENT},
      {"negative offset", good, 100, 100, -1, 0, 320, 240, 32, 1, STILLREAD_BAD_ARGUMENT},
      {"24 bits", good, 320, 240, 0, 0, 320, 240, 24, 1, STILLREAD_BAD_ARGUMENT},
      {"huge picture", good, 320, 240, 0, 0, 20000, 240, 32, 1, STILLREAD_TOO_LARGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int w = -7, h = -7;
    const int hr = r.header(&w, &h, c.path.c_str());
    if (c.header_rc == 1) {
      EXPECT_EQ(hr, 0);
    } else {
      EXPECT_EQ(hr, c.header_rc);
      EXPECT_EQ(w, -7);  // outputs untouched on failure
    }
    const size_t pic = c.pw > 0 && c.pw <= 16384 ? size_t(StillreadStride(c.pw, 32)) * c.ph : 64;
    std::vector<uint8_t> buf(pic + 64, 0);
    EXPECT_EQ(r.load(buf.data(), c.path.c_str(), c.iw, c.ih, c.x, c.y, c.pw, c.ph, c.bits, 0),
              c.load_rc);
    for (size_t i = pic; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << "wrote past the picture";
  }
  // A corrupt scan may decode to garbage or fail, but never crash or write outside.
  std::vector<uint8_t> buf(size_t(StillreadStride(320, 32)) * 240 + 64, 0);
  const int rc =
      r.load(buf.data(), write("c.jpg", corrupt).c_str(), 320, 240, 0, 0, 320, 240, 32, 0);
  EXPECT_TRUE(rc == 0 || rc == STILLREAD_DECODE_FAILED) << rc;
  for (size_t i = buf.size() - 64; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0);
  EXPECT_EQ(r.header(nullptr, nullptr, good.c_str()), STILLREAD_BAD_ARGUMENT);
  EXPECT_EQ(r.load(nullptr, good.c_str(), 1, 1, 0, 0, 1, 1, 32, 0), STILLREAD_BAD_ARGUMENT);
}

// The fuzz target's seeds are real pictures of the kinds the reader meets: each one's header is
// read with its size, and each decodes, so fuzzing starts from inside the decoder.
TEST(Stillread, FuzzSeedsPassTheHeaderAndDecode) {
  beamora::test::TempDir dir;
  Reader r;
  ASSERT_TRUE(r.lib.IsLoaded()) << r.lib.error();
  const std::string out = (dir.path() / "seeds").string();
  int status = -1;
  beamora::test::RunProgram({STILLREAD_SEEDS_PROGRAM, out}, &status);
  ASSERT_EQ(status, 0);
  std::set<std::string> subsamplings;
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    const std::string path = entry.path().string(), name = entry.path().filename().string();
    SCOPED_TRACE(name);
    ++seeds;
    EXPECT_LT(entry.file_size(), 2048u) << "a seed should stay small";
    int w = 0, h = 0;
    ASSERT_EQ(r.header(&w, &h, path.c_str()), 0);
    // The name ends in the size the generator asked for: "...-WxH.jpg".
    const std::string size = name.substr(name.rfind('-') + 1);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h) + ".jpg", size);
    subsamplings.insert(name.substr(0, name.find('-')));
    std::vector<uint8_t> buf(size_t(StillreadStride(w, 32)) * h, 0);
    EXPECT_EQ(r.load(buf.data(), path.c_str(), w, h, 0, 0, w, h, 32, 0), 0);
  }
  EXPECT_GE(seeds, 8);
  EXPECT_EQ(subsamplings, (std::set<std::string>{"grey", "411", "420", "422", "440", "444"}));
}

}  // namespace
