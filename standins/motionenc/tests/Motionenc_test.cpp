// The H.264 stand-in through its C entry points, judged by FFmpeg's decoder and scaler.
#include "motionenc/Motionenc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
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

// The periodic key frame still comes every 250 pictures (libx264's default), and a receiver
// that joins at it decodes its picture from it alone.
TEST_F(MotionencTest, AKeyFrameEvery250PicturesDecodesToItsPicture) {
  constexpr int kW = 320, kH = 192, kKeyInterval = 250;
  ASSERT_EQ(H264_Encode_Init(kW, kH, 85), MOTIONENC_OK);
  std::vector<int> keys;
  for (int frame = 0; frame <= 2 * kKeyInterval; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<uint8_t> bgrx = DesktopPicture(kW, kH, frame % 16);
    std::vector<uint8_t> au;
    ASSERT_EQ(Encode(bgrx, 1 << 20, &au), MOTIONENC_OK);
    if (NalTypes(au).count(kIdr) == 0) continue;
    keys.push_back(frame);
    Decoder joining;
    EXPECT_GE(DecodedPsnr(joining, au, bgrx, kW, kH), 30.0);
  }
  EXPECT_EQ(keys, (std::vector<int>{0, kKeyInterval, 2 * kKeyInterval}));
}

// Key frames search whole 16 x 16 predictions only; ordinary pictures keep libx264's search of
// small intra blocks, which they use where a block of theirs is new.
TEST(MotionencSettings, OnlyKeyFramesLeaveSmallIntraBlocksUnsearched) {
  x264_param_t p;
  ASSERT_TRUE(motionenc::FillParams(&p, 1920, 1080, 85));
  EXPECT_EQ(p.analyse.intra, 0u);
  EXPECT_EQ(p.analyse.inter & (X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8),
            X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8);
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

// What a caller learns from the notice that its 4:2:0 picture was read.
struct TakenLog {
  std::vector<uint8_t>* picture = nullptr;  // written over at the notice
  const std::vector<uint8_t>* out = nullptr;
  int notices = 0;
  bool beforeOutput = false;  // no coded byte was in out yet at the last notice
  static void OnTaken(void* context) {
    auto* log = static_cast<TakenLog*>(context);
    ++log->notices;
    log->beforeOutput = log->out != nullptr && std::all_of(log->out->begin(), log->out->end(),
                                                           [](uint8_t b) { return b == 0xEE; });
    if (log->picture != nullptr) std::fill(log->picture->begin(), log->picture->end(), 0x5A);
  }
};

// The 4:2:0 entry points give the 32-bit one's stream: the same pictures handed over converted
// code to the same access units, byte for byte, key frame and pictures after it, also when the
// caller writes over its picture as soon as it hears that the encoder has read it.
TEST_F(MotionencTest, PicturesHandedOverIn420CodeAsThe32BitOnes) {
  constexpr int kW = 640, kH = 360;
  std::vector<std::vector<uint8_t>> expected;
  ASSERT_EQ(H264_Encode_Init(kW, kH, 85), MOTIONENC_OK);
  for (int frame = 0; frame < 5; ++frame) {
    std::vector<uint8_t> au;
    ASSERT_EQ(Encode(DesktopPicture(kW, kH, frame), 1 << 20, &au), MOTIONENC_OK);
    expected.push_back(au);
  }
  ASSERT_EQ(H264_Encode_Init(kW, kH, 85), MOTIONENC_OK);
  std::vector<uint8_t> picture(size_t(kW) * kH * 3 / 2);
  for (int frame = 0; frame < 5; ++frame) {
    SCOPED_TRACE(frame);
    const std::vector<uint8_t> bgrx = DesktopPicture(kW, kH, frame);
    ASSERT_EQ(H264_Convert_I420(bgrx.data(), kW * 4, kW, kH, 0, kH - 1, picture.data()),
              MOTIONENC_OK);
    std::vector<uint8_t> out(1 << 20, 0xEE);
    uint32_t length = uint32_t(out.size());
    TakenLog log;
    log.out = &out;
    if (frame % 2 == 1) log.picture = &picture;
    ASSERT_EQ(H264_Encode_I420(picture.data(), out.data(), &length, &TakenLog::OnTaken, &log),
              MOTIONENC_OK);
    EXPECT_EQ(log.notices, 1);
    EXPECT_TRUE(log.beforeOutput) << "told only once the picture was coded";
    out.resize(length);
    EXPECT_EQ(out, expected[size_t(frame)]);
  }
  // Failing calls tell it too, so that a caller waiting for its picture is never left waiting.
  uint32_t length = 100;
  uint8_t out[100];
  TakenLog log;
  EXPECT_EQ(H264_Encode_I420(nullptr, out, &length, &TakenLog::OnTaken, &log),
            MOTIONENC_E_ARGUMENT);
  EXPECT_EQ(H264_Encode_I420(picture.data(), out, nullptr, &TakenLog::OnTaken, &log),
            MOTIONENC_E_ARGUMENT);
  EXPECT_EQ(log.notices, 2);
  H264_Encode_Close();
  EXPECT_EQ(H264_Encode_I420(picture.data(), out, &length, &TakenLog::OnTaken, &log),
            MOTIONENC_E_NOT_INITIALISED);
  EXPECT_EQ(log.notices, 3);
  EXPECT_EQ(length, 0u);
}

// Rows converted a few at a time, whatever pairs they start and end in, build the picture the
// whole conversion gives; a picture stored bottom row first is read through a negative stride.
TEST(ConvertI420, RowsGiveTheWholePicturesBytes) {
  constexpr int kW = 70, kH = 24;  // AVX2 rows and a tail of 6 columns
  std::mt19937 random(5);
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  for (uint8_t& b : px) b = uint8_t(random());
  const size_t bytes = size_t(kW) * kH * 3 / 2;
  std::vector<uint8_t> whole(bytes, 0xAA);
  ASSERT_EQ(H264_Convert_I420(px.data(), kW * 4, kW, kH, 0, kH - 1, whole.data()), MOTIONENC_OK);

  const struct {
    int top, bottom;
  } runs[][4] = {{{0, 0}, {1, 4}, {5, 5}, {6, 23}},
                 {{3, 3}, {0, 2}, {5, 16}, {17, 23}},
                 {{-5, 10}, {11, 11}, {12, 40}, {12, 12}}};
  for (const auto& set : runs) {
    std::vector<uint8_t> rows(bytes, 0x55);
    for (const auto& r : set)
      ASSERT_EQ(H264_Convert_I420(px.data(), kW * 4, kW, kH, r.top, r.bottom, rows.data()),
                MOTIONENC_OK);
    EXPECT_EQ(rows, whole) << "from rows " << set[0].top << ".." << set[0].bottom;
  }

  // The same picture stored bottom row first.
  std::vector<uint8_t> flipped(px.size());
  const size_t row = size_t(kW) * 4;
  for (int y = 0; y < kH; ++y)
    std::copy_n(&px[size_t(y) * row], row, &flipped[size_t(kH - 1 - y) * row]);
  std::vector<uint8_t> up(bytes, 0x55);
  ASSERT_EQ(H264_Convert_I420(flipped.data() + (kH - 1) * row, -ptrdiff_t(row), kW, kH, 0, kH - 1,
                              up.data()),
            MOTIONENC_OK);
  EXPECT_EQ(up, whole);
}

TEST(ConvertI420, RefusesOddSizesShortStridesAndEmptyRows) {
  std::vector<uint8_t> px(64 * 64 * 4), out(64 * 64 * 2);
  const struct {
    int width, height, stride, top, bottom;
  } refused[] = {{63, 64, 256, 0, 63},  {64, 63, 256, 0, 62}, {64, 64, 252, 0, 63},
                 {64, 64, 256, 64, 70}, {64, 64, 256, 5, 2},  {0, 64, 256, 0, 63}};
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride
                                    << " rows " << c.top << ".." << c.bottom);
    EXPECT_EQ(
        H264_Convert_I420(px.data(), c.stride, c.width, c.height, c.top, c.bottom, out.data()),
        MOTIONENC_E_ARGUMENT);
  }
  EXPECT_EQ(H264_Convert_I420(nullptr, 256, 64, 64, 0, 63, out.data()), MOTIONENC_E_ARGUMENT);
  EXPECT_EQ(H264_Convert_I420(px.data(), 256, 64, 64, 0, 63, nullptr), MOTIONENC_E_ARGUMENT);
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
    std::vector<uint8_t> y(size_t(width) * height), u(size_t(width / 2) * height / 2), v(u.size());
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
      b = pattern == 0   ? uint8_t(r)
          : pattern == 1 ? uint8_t(r & 1 ? 255 : 0)
                         : uint8_t(250 + r % 6);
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
