// The still-image source: fit and centring into the requested picture, padded rows, one
// full-frame block per Start and per refresh, its log lines, and each failure code.
#include "CIFLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "JpegFile.h"
#include "TestEnv.h"
#include "beamora/base/Text.h"

namespace {

// A JPEG of one bright colour, so the image area is easy to tell from the black rest.
std::wstring WriteJpeg(const std::filesystem::path& dir, int w, int h) {
  // Every byte of the four-byte pixels is 0xE0, so whichever channel Bright reads comes out well
  // above zero even after lossy JPEG coding.
  const std::vector<uint8_t> pixels(size_t(w) * h * 4, 0xE0);
  // The size goes into the file name, so cases of different sizes in one directory never overwrite
  // each other.
  const std::filesystem::path path =
      dir / ("still-" + std::to_string(w) + "x" + std::to_string(h) + ".jpg");
  EXPECT_TRUE(beamora::test::WriteJpegFile(path, pixels.data(), w, h, 90));
  return beamora::base::Utf8ToWide(path.string());
}

// One delivery as the callback saw it: the pixels are copied while the callback runs, and
// status_during records the loader's status at that moment.
struct Delivery {
  IMAGE_BLOCK block;
  std::vector<uint8_t> bytes;
  STATUS status_during;
};

struct Sink {
  CIFLoader* loader = nullptr;
  std::vector<Delivery> got;
  // Passed to Open with the Sink as context; loader must be set before anything is delivered,
  // because the status is read through it.
  static int Callback(IMAGE_BLOCK* b, void* context) {
    auto* self = static_cast<Sink*>(context);
    self->got.push_back(
        {*b, std::vector<uint8_t>(b->data, b->data + b->size), self->loader->GetStatus()});
    return 0;
  }
};

// Brightness of picture pixel (x, y) of a delivered block (any of the layouts).
int Bright(const Delivery& d, int x, int y) {
  // Both 16-bit formats take two bytes per pixel; rows are addressed by block.width, the buffer
  // width, so a 1365-wide picture is read with 1366-pixel rows.
  const int bpp = d.block.colorFormat == COLOR_FORMAT_BGRX32 ? 4 : 2;
  const uint8_t* p = &d.bytes[size_t(y) * d.block.width * bpp + size_t(x) * bpp];
  // Bits 5–9 of the little-endian 16-bit value are all of green in RGB555 and the low five of
  // green's six in RGB565; any nonzero value counts as bright.
  return bpp == 4 ? p[1] : (p[0] | p[1] << 8) >> 5 & 0x1F;
}

struct FitCase {
  const char* name;
  int file_w, file_h;
  int want_w, want_h, bits;
  bool rgb565;
  // The image rectangle inside a pic_w × pic_h picture whose buffer is buffer_w wide.
  int image_w, image_h, x, y;  // where the image must land
  int pic_w, pic_h, buffer_w;
};

// Makes a failing case print as its name instead of the struct's raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class CIFLoaderFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(CIFLoaderFit, CentresTheFittedImageAndDeliversOneFullFrameBlockPerStart) {
  const FitCase& c = GetParam();
  beamora::test::TempDir dir;
  const std::wstring path = WriteJpeg(dir.path(), c.file_w, c.file_h);
  CIFLoader loader(path);
  loader.SetBitCount(uint16_t(c.bits));
  loader.Set16BitRGB(c.rgb565);
  Sink sink;
  sink.loader = &loader;
  ASSERT_EQ(loader.Open(&Sink::Callback, &sink, c.want_w, c.want_h), 0);
  int bw = 0, bh = 0;
  loader.GetFrameBufSize(bw, bh);
  EXPECT_EQ(bw, c.buffer_w);
  EXPECT_EQ(bh, c.pic_h);
  // Starting at -1 shows that the loader writes the 0 × 0 size rather than leaving the values
  // alone.
  int ww = -1, wh = -1;
  loader.GetWindowSize(ww, wh);
  EXPECT_EQ(ww, 0);
  EXPECT_EQ(wh, 0);

  // The block arrives inside Start: the status is RUNNING during the callback and PAUSED after it.
  EXPECT_TRUE(loader.Start());
  ASSERT_EQ(sink.got.size(), 1u) << "one block, delivered inside Start";
  EXPECT_EQ(loader.GetStatus(), STATUS_PAUSED);
  const Delivery& d = sink.got[0];
  EXPECT_EQ(d.status_during, STATUS_RUNNING);
  EXPECT_EQ(int64_t(d.block.fullFrame), 1);
  EXPECT_EQ(int64_t(d.block.refresh), 0);
  EXPECT_EQ(int64_t(d.block.fragNum), 1);
  EXPECT_EQ(int64_t(d.block.fragTotal), 1);
  EXPECT_EQ(int64_t(d.block.timeStamp), 0);
  EXPECT_EQ(int64_t(d.block.left), 0);
  EXPECT_EQ(int64_t(d.block.top), 0);
  EXPECT_EQ(int64_t(d.block.right), c.pic_w - 1);
  EXPECT_EQ(int64_t(d.block.bottom), c.pic_h - 1);
  EXPECT_EQ(int64_t(d.block.width), c.buffer_w);
  EXPECT_EQ(int64_t(d.block.height), c.pic_h);
  const long stride = StillreadStride(c.pic_w, c.bits);
  // The block holds whole padded rows, so its size is StillreadStride times the picture height,
  // not width times height.
  EXPECT_EQ(int64_t(d.block.size), int64_t(stride) * c.pic_h) << "rows with their padding";
  const uint32_t format =
      c.bits == 32 ? COLOR_FORMAT_BGRX32 : (c.rgb565 ? COLOR_FORMAT_RGB565 : COLOR_FORMAT_RGB555);
  EXPECT_EQ(int64_t(d.block.colorFormat), int64_t(format));

  // Corners of the image are bright; just outside them the picture is black.
  const int x1 = c.x + c.image_w - 1, y1 = c.y + c.image_h - 1;
  EXPECT_GT(Bright(d, c.x, c.y), 0);
  EXPECT_GT(Bright(d, x1, y1), 0);
  // An edge is only checked where the image does not touch the picture border, e.g. "photo" has y
  // = 0, so no row above it is checked.
  if (c.x > 0) {
    EXPECT_EQ(Bright(d, c.x - 1, c.y), 0);
  }
  if (c.y > 0) {
    EXPECT_EQ(Bright(d, c.x, c.y - 1), 0);
  }
  if (x1 + 1 < c.pic_w) {
    EXPECT_EQ(Bright(d, x1 + 1, y1), 0);
  }
  if (y1 + 1 < c.pic_h) {
    EXPECT_EQ(Bright(d, x1, y1 + 1), 0);
  }

  loader.RefreshScreen();
  ASSERT_EQ(sink.got.size(), 2u) << "a refresh delivers the picture again";
  EXPECT_EQ(int64_t(sink.got[1].block.fullFrame), 1);
  EXPECT_EQ(loader.GetStatus(), STATUS_PAUSED);
  loader.Close();
  EXPECT_EQ(loader.GetStatus(), STATUS_STOPPED);
  // Start returns true even after Close, but it delivers nothing.
  EXPECT_TRUE(loader.Start()) << "always true";
  EXPECT_EQ(sink.got.size(), 2u) << "nothing to deliver after Close";
}

// Worked fits: 4000×3000 into 1920×1080 scales by 1080/3000 to 1440×1080 at x = (1920−1440)/2 =
// 240; 640×480 is not enlarged and sits at (640, 300); 1000×200 into 500×400 becomes 500×100 at y
// = 150; a requested 0×0 keeps the file's size.
INSTANTIATE_TEST_SUITE_P(
    Cases, CIFLoaderFit,
    ::testing::Values(
        FitCase{"photo", 4000, 3000, 1920, 1080, 32, false, 1440, 1080, 240, 0, 1920, 1080, 1920},
        FitCase{"small", 640, 480, 1920, 1080, 32, false, 640, 480, 640, 300, 1920, 1080, 1920},
        FitCase{"wide", 1000, 200, 500, 400, 32, false, 500, 100, 0, 150, 500, 400, 500},
        FitCase{"w1366_16bit", 1366, 768, 1366, 768, 16, true, 1366, 768, 0, 0, 1366, 768, 1366},
        FitCase{"w1365_16bit", 1365, 768, 1365, 768, 16, false, 1365, 768, 0, 0, 1365, 768, 1366},
        FitCase{"own_size", 300, 200, 0, 0, 32, false, 300, 200, 0, 0, 300, 200, 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CIFLoader, ColourFormatsFollowBitCountAnd565) {
  CIFLoader loader(L"unused.jpg");
  uint16_t bits = 0;
  struct Step {
    COLOR_FORMAT set;
    uint16_t bits;
  };
  // The steps alternate between 16 and 32 bits, so each check sees the bit count change.
  for (const Step& s : {Step{COLOR_FORMAT_RGB555, 16}, Step{COLOR_FORMAT_BGRA32, 32},
                        Step{COLOR_FORMAT_RGB565, 16}, Step{COLOR_FORMAT_BGRX32_OPAQUE, 32}}) {
    loader.SetColorFormat(s.set);
    loader.GetWindowBitCount(bits);
    EXPECT_EQ(bits, s.bits);
  }
}

TEST(CIFLoader, FailuresAndTheirLogLines) {
  beamora::test::TempDir dir;
  const std::wstring good = WriteJpeg(dir.path(), 64, 48);
  Sink sink;
  {
    // A reader library name that cannot be loaded gives kReaderMissing.
    CIFLoader loader(good, "beamora_no_such_reader");
    EXPECT_EQ(loader.Open(&Sink::Callback, &sink, 64, 48), CIFLoader::kReaderMissing);
  }
  // Runs only where the test library was built.
  if (std::filesystem::exists(beamora::test::BinaryDir() / "lib" / "libbeamora_testlib.so")) {
    CIFLoader loader(good, "beamora_testlib");  // a library without the reader's entry points
    EXPECT_EQ(loader.Open(&Sink::Callback, &sink, 64, 48), CIFLoader::kEntryPointMissing);
  }
  {
    CIFLoader loader(beamora::base::Utf8ToWide((dir.path() / "absent.jpg").string()));
    EXPECT_EQ(loader.Open(&Sink::Callback, &sink, 64, 48), STILLREAD_OPEN_FAILED);
  }
  // The logger is attached only to the cut-file loader below, so the lines checked at the end come
  // from that case.
  const std::string log = (dir.path() / "sdk.log").string();
  Logger logger;
  ASSERT_EQ(logger.open(log.c_str(), LogLevel::kDebug, false), 0);
  {
    // A file cut inside its scan: the reader's decode failure comes back as it is.
    const std::string whole = beamora::base::WideToUtf8(good);
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string cut = (dir.path() / "cut.jpg").string();
    const size_t sos = bytes.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    // The two bytes after the scan marker are the segment's big-endian length, which counts
    // themselves; a length of 12 keeps the file up to 18 bytes past the marker: the whole header
    // plus four bytes of scan data.
    const size_t header = (uint8_t(bytes[sos + 2]) << 8) | uint8_t(bytes[sos + 3]);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, sos + 2 + header + 4);
    CIFLoader loader(beamora::base::Utf8ToWide(cut));
    loader.SetLogger(&logger);
    loader.SetBitCount(16);
    EXPECT_EQ(loader.Open(&Sink::Callback, &sink, 64, 48), STILLREAD_DECODE_FAILED);
    // Start still returns true after a failed Open.
    EXPECT_TRUE(loader.Start());
    EXPECT_TRUE(sink.got.empty()) << "a failed decode is never delivered";
  }
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // The header read succeeds at 64×48; the decode line records the requested size, 16 bits, 565
  // off, and the reader's failing return.
  EXPECT_NE(text.str().find("Get jpeg file header str:"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("ret:0 Width:64 Height:48"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("iw:64 ih:48 dw:64 dh:48 bbp:16 565:0 ret:-5"), std::string::npos)
      << text.str();
}

}  // namespace
