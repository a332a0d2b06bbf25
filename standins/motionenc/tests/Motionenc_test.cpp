// The H.264 stand-in through its C entry points, judged by FFmpeg's decoder and scaler.
#include "motionenc/Motionenc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <random>
#include <thread>
#include <vector>

#include "DesktopPicture.h"
#include "MotionencSettings.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

using beamora::test::DesktopPicture;
using beamora::test::Psnr;

// NAL unit types of an Annex B access unit.
std::set<int> NalTypes(const std::vector<uint8_t>& au) {
  std::set<int> types;
  for (size_t i = 0; i + 3 < au.size(); ++i)
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) types.insert(au[i + 3] & 0x1F);
  return types;
}
constexpr int kIdr = 5, kSps = 7, kPps = 8;

// FFmpeg's decoder, and its scaler for the way back to B, G, R.
class Decoder {
 public:
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(codec);
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx_->thread_count = 1;
    ok_ = avcodec_open2(ctx_, codec, nullptr) == 0;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~Decoder() {
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }

  // The picture decoded from one access unit as packed B, G, R; empty when none came out.
  std::vector<uint8_t> Decode(const std::vector<uint8_t>& au, int* width, int* height) {
    std::vector<uint8_t> padded(au);
    padded.resize(au.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded.data();
    packet_->size = int(au.size());
    std::vector<uint8_t> bgr;
    if (!ok_ || avcodec_send_packet(ctx_, packet_) < 0) return bgr;
    if (avcodec_receive_frame(ctx_, frame_) != 0) return bgr;
    *width = frame_->width;
    *height = frame_->height;
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format),
                                frame_->width, frame_->height, AV_PIX_FMT_BGR24,
                                SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                nullptr, nullptr);
    bgr.resize(size_t(frame_->width) * frame_->height * 3);
    uint8_t* dst[1] = {bgr.data()};
    const int dst_stride[1] = {frame_->width * 3};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, dst_stride);
    return bgr;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  bool ok_ = false;
};

class MotionencTest : public testing::Test {
 protected:
  ~MotionencTest() override { H264_Encode_Close(); }

  // Encodes into a heap buffer of exactly capacity bytes, so ASan sees any write past it.
  int Encode(const std::vector<uint8_t>& bgrx, uint32_t capacity, std::vector<uint8_t>* au) {
    auto out = std::make_unique<uint8_t[]>(capacity == 0 ? 1 : capacity);
    uint32_t length = capacity;
    const int rc = H264_Encode(bgrx.data(), out.get(), &length);
    if (rc != MOTIONENC_OK) {
      EXPECT_EQ(length, 0u);
    }
    EXPECT_LE(length, capacity);
    au->assign(out.get(), out.get() + length);
    return rc;
  }

  double DecodedPsnr(Decoder& decoder, const std::vector<uint8_t>& au,
                     const std::vector<uint8_t>& bgrx, int w, int h) {
    int dw = 0, dh = 0;
    const std::vector<uint8_t> bgr = decoder.Decode(au, &dw, &dh);
    if (bgr.empty() || dw != w || dh != h) {
      ADD_FAILURE() << "no " << w << "x" << h << " picture decoded (got " << dw << "x" << dh << ")";
      return 0;
    }
    return Psnr(bgrx.data(), w * 4, 4, bgr.data(), w * 3, 3, w, h);
  }
};

// The image client's case: a 1920 x 1080 desktop session at its default quality; every picture
// comes out in the call that took it in and decodes above 30 dB.
TEST_F(MotionencTest, DesktopSessionDecodesAbove30dB) {
  constexpr int kW = 1920, kH = 1080;
  ASSERT_EQ(H264_Encode_Init(kW, kH, 85), MOTIONENC_OK);
  Decoder decoder;
  for (int frame = 0; frame < 8; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<uint8_t> bgrx = DesktopPicture(kW, kH, frame);
    std::vector<uint8_t> au;
    ASSERT_EQ(Encode(bgrx, kW * kH * 4, &au), MOTIONENC_OK);
    ASSERT_FALSE(au.empty());
    EXPECT_EQ(NalTypes(au).count(kIdr), frame == 0 ? 1u : 0u);
    EXPECT_GE(DecodedPsnr(decoder, au, bgrx, kW, kH), 30.0);
  }
}

TEST_F(MotionencTest, ForcedKeyFrameStartsADecodableStream) {
  constexpr int kW = 640, kH = 360;
  ASSERT_EQ(H264_Encode_Init(kW, kH, 85), MOTIONENC_OK);
  std::vector<uint8_t> au;
  for (int frame = 0; frame < 4; ++frame)
    ASSERT_EQ(Encode(DesktopPicture(kW, kH, frame), 1 << 20, &au), MOTIONENC_OK);
  EXPECT_EQ(NalTypes(au).count(kIdr), 0u);

  H264_Encode_ForceKeyFrame();
  const std::vector<uint8_t> bgrx = DesktopPicture(kW, kH, 4);
  ASSERT_EQ(Encode(bgrx, 1 << 20, &au), MOTIONENC_OK);
  const std::set<int> types = NalTypes(au);
  EXPECT_TRUE(types.count(kIdr) && types.count(kSps) && types.count(kPps));
  // A receiver that joins here decodes from this picture alone.
  Decoder late;
  EXPECT_GE(DecodedPsnr(late, au, bgrx, kW, kH), 30.0);

  ASSERT_EQ(Encode(DesktopPicture(kW, kH, 5), 1 << 20, &au), MOTIONENC_OK);
  EXPECT_EQ(NalTypes(au).count(kIdr), 0u);
}

// A picture that does not fit is refused without a byte written past the buffer (ASan), and the
// stream heals: the next picture is a key frame.
TEST_F(MotionencTest, TooSmallOutputBufferFailsCleanlyAndTheNextPictureIsAKeyFrame) {
  constexpr int kW = 320, kH = 240;
  ASSERT_EQ(H264_Encode_Init(kW, kH, 85), MOTIONENC_OK);
  std::vector<uint8_t> au;
  ASSERT_EQ(Encode(DesktopPicture(kW, kH, 0), 1 << 20, &au), MOTIONENC_OK);
  for (uint32_t capacity : {0u, 1u, 16u}) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(Encode(DesktopPicture(kW, kH, 1), capacity, &au), MOTIONENC_E_BUFFER_TOO_SMALL);
  }
  std::vector<uint8_t> guarded(64, 0xA5);
  uint32_t length = 16;
  const std::vector<uint8_t> bgrx = DesktopPicture(kW, kH, 2);
  EXPECT_EQ(H264_Encode(bgrx.data(), guarded.data(), &length), MOTIONENC_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(guarded, std::vector<uint8_t>(64, 0xA5));

  ASSERT_EQ(Encode(DesktopPicture(kW, kH, 3), 1 << 20, &au), MOTIONENC_OK);
  EXPECT_EQ(NalTypes(au).count(kIdr), 1u);
}

TEST_F(MotionencTest, SettingsOutside420AndTheQualityRangeAreRefused) {
  struct Case {
    int w, h, quality;
  };
  for (Case c :
       {Case{0, 1080, 85}, Case{-2, 2, 85}, Case{1921, 1080, 85}, Case{1920, 1081, 85},
        Case{8194, 2, 85}, Case{2, 8194, 85}, Case{1920, 1080, 0}, Case{1920, 1080, 101}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.quality);
    ASSERT_EQ(H264_Encode_Init(64, 64, 85), MOTIONENC_OK);
    EXPECT_EQ(H264_Encode_Init(c.w, c.h, c.quality), MOTIONENC_E_ARGUMENT);
    // The encoder that ran before is gone, not left at its old size.
    std::vector<uint8_t> au;
    EXPECT_EQ(Encode(DesktopPicture(64, 64), 1 << 16, &au), MOTIONENC_E_NOT_INITIALISED);
  }
  for (Case c : {Case{2, 2, 1}, Case{8192, 16, 100}, Case{1366, 768, 50}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.quality);
    EXPECT_EQ(H264_Encode_Init(c.w, c.h, c.quality), MOTIONENC_OK);
  }
}

TEST_F(MotionencTest, EncodeNeedsARunningEncoderAndItsArguments) {
  const std::vector<uint8_t> bgrx = DesktopPicture(64, 64);
  std::vector<uint8_t> out(1 << 16);
  uint32_t length = uint32_t(out.size());
  EXPECT_EQ(H264_Encode(bgrx.data(), out.data(), &length), MOTIONENC_E_NOT_INITIALISED);
  EXPECT_EQ(length, 0u);
  H264_Encode_ForceKeyFrame();  // no encoder: nothing to do

  ASSERT_EQ(H264_Encode_Init(64, 64, 85), MOTIONENC_OK);
  length = uint32_t(out.size());
  EXPECT_EQ(H264_Encode(nullptr, out.data(), &length), MOTIONENC_E_ARGUMENT);
  EXPECT_EQ(length, 0u);
  length = uint32_t(out.size());
  EXPECT_EQ(H264_Encode(bgrx.data(), nullptr, &length), MOTIONENC_E_ARGUMENT);
  EXPECT_EQ(H264_Encode(bgrx.data(), out.data(), nullptr), MOTIONENC_E_ARGUMENT);

  H264_Encode_Close();
  H264_Encode_Close();
  length = uint32_t(out.size());
  EXPECT_EQ(H264_Encode(bgrx.data(), out.data(), &length), MOTIONENC_E_NOT_INITIALISED);
}

// A new size starts a new stream with its own SPS; the decoder follows.
TEST_F(MotionencTest, ReinitialisingChangesThePictureSize) {
  Decoder decoder;
  for (auto [w, h] : {std::pair{640, 480}, std::pair{320, 180}}) {
    SCOPED_TRACE(w);
    ASSERT_EQ(H264_Encode_Init(w, h, 85), MOTIONENC_OK);
    const std::vector<uint8_t> bgrx = DesktopPicture(w, h, 1);
    std::vector<uint8_t> au;
    ASSERT_EQ(Encode(bgrx, 1 << 20, &au), MOTIONENC_OK);
    EXPECT_EQ(NalTypes(au).count(kSps), 1u);
    EXPECT_GE(DecodedPsnr(decoder, au, bgrx, w, h), 30.0);
  }
}

// The entry points may come from several threads (an encode thread, a refresh from another);
// they are serialised inside the library.
TEST_F(MotionencTest, CallsFromSeveralThreadsAreSerialised) {
  ASSERT_EQ(H264_Encode_Init(128, 96, 85), MOTIONENC_OK);
  const std::vector<uint8_t> bgrx = DesktopPicture(128, 96, 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&bgrx] {
      std::vector<uint8_t> out(1 << 16);
      for (int i = 0; i < 20; ++i) {
        uint32_t length = uint32_t(out.size());
        EXPECT_EQ(H264_Encode(bgrx.data(), out.data(), &length), MOTIONENC_OK);
        H264_Encode_ForceKeyFrame();
      }
    });
  for (std::thread& t : threads) t.join();
}

// The conversion against BT.601 computed in double precision: luma within 1, chroma (the
// average of each 2 x 2 square) within 2.
TEST(ConvertBgrxToI420, MatchesBt601LimitedRange) {
  struct Case {
    uint8_t b, g, r;
  };
  const Case colours[] = {{0, 0, 0},   {255, 255, 255}, {0, 0, 255},   {0, 255, 0},
                          {255, 0, 0}, {128, 128, 128}, {10, 200, 90}, {250, 5, 130}};
  for (const Case& a : colours)
    for (const Case& b : colours) {
      // A 4 x 2 picture: left square of colour a, right square mixing a and b.
      std::vector<uint8_t> px;
      for (int row = 0; row < 2; ++row)
        for (const Case& c : {a, a, row == 0 ? a : b, b}) px.insert(px.end(), {c.b, c.g, c.r, 0});
      uint8_t y[8], u[2], v[2];
      motionenc::ConvertBgrxToI420(px.data(), 16, 4, 2, y, 4, u, 1, v, 1);
      for (int i = 0; i < 8; ++i) {
        const uint8_t* p = &px[size_t(i) * 4];
        const double ey = 16 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255.0;
        EXPECT_NEAR(y[i], ey, 1.0) << i;
      }
      for (int s = 0; s < 2; ++s) {
        double r = 0, g = 0, bl = 0;
        for (int k : {0, 1, 4, 5}) {
          const uint8_t* p = &px[size_t(k + 2 * s) * 4];
          bl += p[0] / 4.0, g += p[1] / 4.0, r += p[2] / 4.0;
        }
        EXPECT_NEAR(u[s], 128 + (-37.797 * r - 74.203 * g + 112.0 * bl) / 255.0, 2.0) << s;
        EXPECT_NEAR(v[s], 128 + (112.0 * r - 93.786 * g - 18.214 * bl) / 255.0, 2.0) << s;
      }
    }
}


// Pictures wide enough for the 32-pixel rows, with and without columns left over, and a stride
// wider than the picture: every byte as BT.601 gives it, as in the case above.
TEST(ConvertBgrxToI420, WideRowsAndTheirTailsMatchBt601) {
  std::mt19937 random(7);
  for (int width : {32, 34, 64, 94, 1366}) {
    SCOPED_TRACE(width);
    const int height = 4;
    const int stride = width * 4 + 12;
    std::vector<uint8_t> px(size_t(stride) * height);
    for (uint8_t& b : px) b = uint8_t(random());
    std::vector<uint8_t> y(size_t(width) * height), u(size_t(width / 2) * height / 2),
        v(u.size());
    motionenc::ConvertBgrxToI420(px.data(), stride, width, height, y.data(), width, u.data(),
                                 width / 2, v.data(), width / 2);
    int bad = 0;
    for (int row = 0; row < height; ++row)
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = &px[size_t(row) * stride + size_t(x) * 4];
        const double ey = 16 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255.0;
        bad += std::abs(y[size_t(row) * width + x] - ey) > 1.0;
      }
    for (int row = 0; row < height / 2; ++row)
      for (int x = 0; x < width / 2; ++x) {
        double r = 0, g = 0, bl = 0;
        for (int k = 0; k < 4; ++k) {
          const uint8_t* p = &px[size_t(2 * row + k / 2) * stride + size_t(2 * x + k % 2) * 4];
          bl += p[0] / 4.0, g += p[1] / 4.0, r += p[2] / 4.0;
        }
        const size_t at = size_t(row) * (width / 2) + x;
        bad += std::abs(u[at] - (128 + (-37.797 * r - 74.203 * g + 112.0 * bl) / 255.0)) > 2.0;
        bad += std::abs(v[at] - (128 + (112.0 * r - 93.786 * g - 18.214 * bl) / 255.0)) > 2.0;
      }
    EXPECT_EQ(bad, 0);
  }
}

// The rows taken 32 pixels at a time against the same picture taken two columns at a time (the
// plain loops): every byte equal, for random pixels and for the extremes of each channel.
TEST(ConvertBgrxToI420, WideRowsGiveTheBytesOfThePlainLoops) {
  std::mt19937 random(11);
  const int width = 96, height = 6, stride = width * 4;
  for (int pattern = 0; pattern < 3; ++pattern) {
    SCOPED_TRACE(pattern);
    std::vector<uint8_t> px(size_t(stride) * height);
    for (uint8_t& b : px) {
      const uint32_t r = random();
      b = pattern == 0 ? uint8_t(r) : pattern == 1 ? uint8_t(r & 1 ? 255 : 0) : uint8_t(250 + r % 6);
    }
    const size_t luma = size_t(width) * height, chroma = luma / 4;
    std::vector<uint8_t> wide(luma + 2 * chroma), plain(wide.size());
    motionenc::ConvertBgrxToI420(px.data(), stride, width, height, wide.data(), width,
                                 wide.data() + luma, width / 2, wide.data() + luma + chroma,
                                 width / 2);
    for (int x = 0; x < width; x += 2)
      motionenc::ConvertBgrxToI420(px.data() + 4 * x, stride, 2, height, plain.data() + x, width,
                                   plain.data() + luma + x / 2, width / 2,
                                   plain.data() + luma + chroma + x / 2, width / 2);
    EXPECT_EQ(wide, plain);
  }
}

}  // namespace
