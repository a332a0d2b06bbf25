// The JPEG stand-in through its C entry points, judged by an independent libjpeg-turbo decode.
#include "stillcodec/Stillcodec.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <vector>

#include "DesktopPicture.h"
#include "beamora/base/BandPool.h"

namespace {

using beamora::test::DesktopPicture;
using beamora::test::Psnr;
using beamora::test::ToBgr24;

struct HandleCloser {
  void operator()(void* h) const { Stillcodec_Close(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct Decoded {
  int width = 0, height = 0, subsampling = -1;
  std::vector<uint8_t> bgr;
};

Decoded Decode(const uint8_t* jpeg, size_t size) {
  Decoded d;
  tjhandle tj = tjInitDecompress();
  int colorspace = 0;
  if (tjDecompressHeader3(tj, jpeg, size, &d.width, &d.height, &d.subsampling, &colorspace) == 0) {
    d.bgr.resize(size_t(d.width) * d.height * 3);
    if (tjDecompress2(tj, jpeg, size, d.bgr.data(), d.width, d.width * 3, d.height, TJPF_BGR,
                      TJFLAG_ACCURATEDCT) != 0)
      d.bgr.clear();
  }
  tjDestroy(tj);
  return d;
}

class StillcodecTest : public testing::Test {
 protected:
  Handle handle_{Stillcodec_Init()};

  // Encodes into a heap buffer of exactly capacity bytes, so ASan sees any write past it.
  int Encode(const std::vector<uint8_t>& pixels, int w, int h, int bpp, int quality, int samp,
             uint32_t capacity, std::vector<uint8_t>* jpeg) {
    auto out = std::make_unique<uint8_t[]>(capacity == 0 ? 1 : capacity);
    uint32_t length = capacity;
    const int rc = Stillcodec_Encode(handle_.get(), out.get(), &length, pixels.data(), w, h, bpp,
                                     quality, samp);
    if (rc == STILLCODEC_OK) {
      EXPECT_LE(length, capacity);
    } else {
      EXPECT_EQ(length, 0u);
    }
    jpeg->assign(out.get(), out.get() + (rc == STILLCODEC_OK ? length : 0));
    return rc;
  }
};

// The image client's case: a 1920 x 1080 desktop, 4:2:0 at the default quality 85, from the
// 24-bit packing it hands over and from 32-bit pixels.
TEST_F(StillcodecTest, DesktopAtQuality85DecodesAbove35dB) {
  ASSERT_NE(handle_, nullptr);
  constexpr int kW = 1920, kH = 1080;
  const std::vector<uint8_t> bgrx = DesktopPicture(kW, kH);
  const std::vector<uint8_t> bgr = ToBgr24(bgrx);
  for (int bpp : {24, 32}) {
    SCOPED_TRACE(bpp);
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(Encode(bpp == 24 ? bgr : bgrx, kW, kH, bpp, 85, 420, kW * kH * 4, &jpeg),
              STILLCODEC_OK);
    const Decoded d = Decode(jpeg.data(), jpeg.size());
    ASSERT_EQ(d.width, kW);
    ASSERT_EQ(d.height, kH);
    EXPECT_EQ(d.subsampling, TJSAMP_420);
    ASSERT_FALSE(d.bgr.empty());
    const double psnr = Psnr(bgr.data(), kW * 3, 3, d.bgr.data(), kW * 3, 3, kW, kH);
    EXPECT_GE(psnr, 35.0) << jpeg.size() << " bytes";
  }
}

// The same picture coded whole by TurboJPEG, for comparison.
std::vector<uint8_t> WholeJpeg(const std::vector<uint8_t>& pixels, int w, int h, int bpp,
                               int quality, int tj_samp) {
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> out;
  if (tjCompress2(tj, pixels.data(), w, w * bpp / 8, h, bpp == 32 ? TJPF_BGRX : TJPF_BGR, &jpeg,
                  &size, tj_samp, quality, 0) == 0)
    out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

// Restart markers in the coded data (FF D0 to FF D7).
int RestartMarkers(const std::vector<uint8_t>& jpeg) {
  int count = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) ++count;
  return count;
}

// Large pictures are coded in bands on every CPU the process may use and put together with
// restart markers: the JPEG decodes to exactly the pixels of the picture coded whole, at any
// size, depth and subsampling (bands of whole MCU rows, a shorter last band).
TEST_F(StillcodecTest, PicturesCodedInBandsDecodeToThePixelsOfThePictureCodedWhole) {
  const bool bands = beamora::base::HelpersForAllowedCpus(3) > 0;
  struct Case {
    int w, h, bpp, quality, samp, tj_samp;
  };
  for (const Case c :
       {Case{1920, 1080, 32, 85, 420, TJSAMP_420}, Case{1366, 768, 24, 100, 422, TJSAMP_422},
        Case{1001, 999, 32, 90, 444, TJSAMP_444}, Case{320, 240, 24, 85, 420, TJSAMP_420},
        Case{3840, 2160, 32, 85, 420, TJSAMP_420}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.bpp << " bits " << c.samp);
    std::vector<uint8_t> pixels = DesktopPicture(c.w, c.h, 2);
    if (c.bpp == 24) pixels = ToBgr24(pixels);
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(Encode(pixels, c.w, c.h, c.bpp, c.quality, c.samp,
                     uint32_t(tjBufSize(c.w, c.h, c.tj_samp)), &jpeg),
              STILLCODEC_OK);
    if (bands) {
      EXPECT_GT(RestartMarkers(jpeg), 0) << "not coded in bands";
    }
    const std::vector<uint8_t> whole = WholeJpeg(pixels, c.w, c.h, c.bpp, c.quality, c.tj_samp);
    const Decoded ours = Decode(jpeg.data(), jpeg.size());
    const Decoded theirs = Decode(whole.data(), whole.size());
    ASSERT_EQ(ours.width, c.w);
    ASSERT_EQ(ours.height, c.h);
    EXPECT_EQ(ours.subsampling, c.tj_samp);
    ASSERT_FALSE(ours.bgr.empty());
    EXPECT_TRUE(ours.bgr == theirs.bgr) << "the bands decode to other pixels";
    // A buffer of exactly the bands' size takes them; one byte less gets the picture coded
    // whole if that fits, else nothing, and is never written past (the buffer is exact).
    std::vector<uint8_t> again;
    ASSERT_EQ(Encode(pixels, c.w, c.h, c.bpp, c.quality, c.samp, uint32_t(jpeg.size()), &again),
              STILLCODEC_OK);
    EXPECT_TRUE(Decode(again.data(), again.size()).bgr == theirs.bgr);
    std::vector<uint8_t> short_one;
    const int rc =
        Encode(pixels, c.w, c.h, c.bpp, c.quality, c.samp, uint32_t(jpeg.size() - 1), &short_one);
    if (rc == STILLCODEC_OK) {
      EXPECT_TRUE(Decode(short_one.data(), short_one.size()).bgr == theirs.bgr);
    } else {
      EXPECT_EQ(rc, STILLCODEC_E_BUFFER_TOO_SMALL);
    }
  }
}

TEST_F(StillcodecTest, QualityAndSubsamplingAreTheOnesAsked) {
  const std::vector<uint8_t> bgr = ToBgr24(DesktopPicture(320, 240));
  struct Case {
    int quality, samp, tj_samp;
  };
  size_t last_size = 0;
  double last_psnr = 0;
  for (Case c :
       {Case{30, 420, TJSAMP_420}, Case{85, 422, TJSAMP_422}, Case{100, 444, TJSAMP_444}}) {
    SCOPED_TRACE(c.quality);
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(Encode(bgr, 320, 240, 24, c.quality, c.samp, 1 << 20, &jpeg), STILLCODEC_OK);
    const Decoded d = Decode(jpeg.data(), jpeg.size());
    EXPECT_EQ(d.subsampling, c.tj_samp);
    ASSERT_FALSE(d.bgr.empty());
    const double psnr = Psnr(bgr.data(), 320 * 3, 3, d.bgr.data(), 320 * 3, 3, 320, 240);
    EXPECT_GT(jpeg.size(), last_size);
    EXPECT_GT(psnr, last_psnr);
    last_size = jpeg.size();
    last_psnr = psnr;
  }
}

// Every capacity below TurboJPEG's worst case goes through the encoder's own buffer: a JPEG that
// fits lands whole, one byte less is refused with nothing written and no overflow.
TEST_F(StillcodecTest, OutputBufferCapacityIsRespected) {
  constexpr int kW = 200, kH = 120;
  const std::vector<uint8_t> bgr = ToBgr24(DesktopPicture(kW, kH, 3));
  const uint32_t worst = uint32_t(tjBufSize(kW, kH, TJSAMP_420));
  std::vector<uint8_t> reference;
  ASSERT_EQ(Encode(bgr, kW, kH, 24, 85, 420, worst, &reference), STILLCODEC_OK);
  const uint32_t exact = uint32_t(reference.size());
  ASSERT_LT(exact, worst);

  struct Case {
    uint32_t capacity;
    int rc;
  };
  for (Case c : {Case{worst + 1, STILLCODEC_OK}, Case{exact, STILLCODEC_OK},
                 Case{exact + 1, STILLCODEC_OK}, Case{exact - 1, STILLCODEC_E_BUFFER_TOO_SMALL},
                 Case{64, STILLCODEC_E_BUFFER_TOO_SMALL}, Case{0, STILLCODEC_E_BUFFER_TOO_SMALL}}) {
    SCOPED_TRACE(c.capacity);
    std::vector<uint8_t> jpeg;
    EXPECT_EQ(Encode(bgr, kW, kH, 24, 85, 420, c.capacity, &jpeg), c.rc);
    if (c.rc == STILLCODEC_OK) {
      EXPECT_EQ(jpeg, reference);
    }
  }
}

TEST_F(StillcodecTest, BadArgumentsAreRefusedAndWriteNothing) {
  const std::vector<uint8_t> bgr = ToBgr24(DesktopPicture(32, 32));
  struct Case {
    const char* what;
    bool null_handle = false, null_out = false, null_data = false;
    int w = 32, h = 32, bpp = 24, quality = 85, samp = 420;
  };
  const Case cases[] = {
      {"null handle", true},
      {"null output", false, true},
      {"null pixels", false, false, true},
      {.what = "zero width", .w = 0},
      {.what = "negative height", .h = -4},
      {.what = "too wide for JPEG", .w = 65536},
      {.what = "16 bits per pixel", .bpp = 16},
      {.what = "quality 0", .quality = 0},
      {.what = "quality 101", .quality = 101},
      {.what = "subsampling 411", .samp = 411},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> out(1 << 16, 0xA5);
    uint32_t length = uint32_t(out.size());
    EXPECT_EQ(Stillcodec_Encode(
                  c.null_handle ? nullptr : handle_.get(), c.null_out ? nullptr : out.data(),
                  &length, c.null_data ? nullptr : bgr.data(), c.w, c.h, c.bpp, c.quality, c.samp),
              STILLCODEC_E_ARGUMENT);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(1 << 16, 0xA5));
  }
  uint8_t out[16];
  EXPECT_EQ(Stillcodec_Encode(handle_.get(), out, nullptr, bgr.data(), 32, 32, 24, 85, 420),
            STILLCODEC_E_ARGUMENT);
}

// A refused block does not spoil the handle for the next one, and handles are independent.
TEST_F(StillcodecTest, HandleKeepsWorkingAfterAFailure) {
  const std::vector<uint8_t> bgr = ToBgr24(DesktopPicture(64, 48));
  std::vector<uint8_t> jpeg;
  EXPECT_EQ(Encode(bgr, 64, 48, 24, 85, 420, 10, &jpeg), STILLCODEC_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(Encode(bgr, 64, 48, 0, 85, 420, 1 << 16, &jpeg), STILLCODEC_E_ARGUMENT);
  ASSERT_EQ(Encode(bgr, 64, 48, 24, 85, 420, 1 << 16, &jpeg), STILLCODEC_OK);
  EXPECT_EQ(Decode(jpeg.data(), jpeg.size()).width, 64);

  Handle other(Stillcodec_Init());
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other.get(), handle_.get());
  Stillcodec_Close(nullptr);  // ignored
}

}  // namespace
