// The simulator's image decoder refuses rectangles outside its frame before it allocates, and
// gives every H.264 picture its own pixels although, painting into a frame, it converts only the
// rows that changed.

#include "ImageDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace beamora::sim {
namespace {

TEST(ImageDecoderTest, RectangleOutsideTheFrameIsRefusedBeforeAnyAllocation) {
  struct Case {
    const char* name;
    uint16_t left, top, right, bottom;
    bool inside;
  };
  const Case cases[] = {
      // 65535 x 16384 pixels of 32 bits announce 4 GiB of raw pixels.
      {"4 GiB announced", 0, 0, 65534, 16383, false},
      {"one past the right edge", 0, 0, 640, 0, false},
      {"one past the bottom edge", 0, 0, 0, 480, false},
      {"last pixel", 639, 479, 639, 479, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageRecordFields record;
    record.format = 2;
    record.bits_per_pixel = 32;
    record.left = c.left;
    record.top = c.top;
    record.right = c.right;
    record.bottom = c.bottom;
    record.raw_size = uint32_t(uint64_t(record.Width()) * record.Height() * 4);
    ImageDecoder decoder;
    std::vector<uint8_t> pixels;
    std::string error;
    EXPECT_EQ(decoder.Decode(record, 640, 480, &pixels, &error), ImageDecoder::Result::kError);
    // Inside the frame the (empty) payload is what fails; outside, the rectangle does.
    EXPECT_EQ(error.find("lies outside the 640x480 frame") != std::string::npos, !c.inside)
        << error;
    EXPECT_TRUE(pixels.empty());
  }
}

// Codes 4:2:0 pictures with libavcodec's libx264, every one an IDR picture, so that a decoder
// new to the stream can decode any of them alone.
class IntraEncoder {
 public:
  IntraEncoder(int w, int h) : w_(w), h_(h) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) return;
    av_log_set_level(AV_LOG_ERROR);
    c_ = avcodec_alloc_context3(codec);
    c_->width = w;
    c_->height = h;
    c_->pix_fmt = AV_PIX_FMT_YUV420P;
    c_->time_base = {1, 30};
    c_->gop_size = 1;
    av_opt_set(c_->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c_->priv_data, "tune", "zerolatency", 0);
    // Lossless, so that a row decodes to new bytes exactly where the picture changed.
    av_opt_set(c_->priv_data, "qp", "0", 0);
    if (avcodec_open2(c_, codec, nullptr) != 0) avcodec_free_context(&c_);
  }
  ~IntraEncoder() { avcodec_free_context(&c_); }
  bool ok() const { return c_ != nullptr; }

  // A ramp with each of the squares (x, y, side, luma, chroma U; 0 leaves either) painted over it.
  std::vector<uint8_t> Picture(const std::vector<std::array<int, 5>>& squares) {
    AVFrame* f = av_frame_alloc();
    f->format = c_->pix_fmt;
    f->width = w_;
    f->height = h_;
    f->pts = pts_++;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) f->data[0][y * f->linesize[0] + x] = uint8_t(16 + (x + y) % 200);
    for (int y = 0; y < h_ / 2; ++y)
      for (int x = 0; x < w_ / 2; ++x) {
        f->data[1][y * f->linesize[1] + x] = uint8_t(100 + x % 50);
        f->data[2][y * f->linesize[2] + x] = uint8_t(150 - y % 40);
      }
    for (const auto& [sx, sy, side, luma, u] : squares)
      for (int y = sy; y < sy + side; ++y) {
        if (luma != 0)
          for (int x = sx; x < sx + side; ++x) f->data[0][y * f->linesize[0] + x] = uint8_t(luma);
        if (u != 0)
          for (int x = sx / 2; x < (sx + side) / 2; ++x)
            f->data[1][y / 2 * f->linesize[1] + x] = uint8_t(u);
      }
    std::vector<uint8_t> out;
    AVPacket* p = av_packet_alloc();
    if (avcodec_send_frame(c_, f) == 0 && avcodec_receive_packet(c_, p) == 0)
      out.assign(p->data, p->data + p->size);
    av_packet_free(&p);
    av_frame_free(&f);
    return out;
  }

 private:
  const int w_, h_;
  int64_t pts_ = 0;
  AVCodecContext* c_ = nullptr;
};

ImageRecordFields H264Record(std::vector<uint8_t> payload, int w, int h) {
  ImageRecordFields r;
  r.format = 7;
  r.right = uint16_t(w - 1);
  r.bottom = uint16_t(h - 1);
  r.payload = std::move(payload);
  return r;
}

// One decoder takes the pictures in turn, as a connection does; each picture's pixels must be
// those a decoder new to the stream gives it, whatever changed since the picture before.
TEST(ImageDecoderTest, EveryH264PictureHasItsOwnPixelsWhateverChangedBefore) {
  struct Step {
    const char* name;
    int w, h;
    std::vector<std::array<int, 5>> squares;
  };
  const Step steps[] = {
      {"first picture", 96, 64, {}},
      {"one square changes", 96, 64, {{32, 16, 16, 230, 60}}},
      {"the same picture again", 96, 64, {{32, 16, 16, 230, 60}}},
      {"a square on the last rows, one at the top",
       96,
       64,
       {{32, 16, 16, 230, 60}, {0, 48, 16, 20, 0}, {64, 0, 8, 120, 200}}},
      {"two luma rows across a row pair's edge",
       96,
       64,
       {{32, 16, 16, 230, 60}, {10, 33, 2, 250, 0}}},
      {"only the blue difference of a square",
       96,
       64,
       {{32, 16, 16, 230, 60}, {40, 40, 8, 0, 220}}},
      {"back to the first", 96, 64, {}},
      {"a new size", 64, 48, {{8, 8, 8, 200, 90}}},
      {"the first size again", 96, 64, {}},
      {"a new width only", 64, 64, {}},
  };
  std::vector<uint8_t> pixels;
  ImageDecoder kept;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    IntraEncoder encoder(s.w, s.h);
    if (!encoder.ok()) GTEST_SKIP() << "libavcodec has no libx264 encoder";
    const ImageRecordFields record = H264Record(encoder.Picture(s.squares), s.w, s.h);
    ASSERT_FALSE(record.payload.empty());
    std::string error;
    ASSERT_EQ(kept.Decode(record, 640, 480, &pixels, &error), ImageDecoder::Result::kPicture)
        << error;
    ImageDecoder fresh;
    std::vector<uint8_t> expected;
    ASSERT_EQ(fresh.Decode(record, 640, 480, &expected, &error), ImageDecoder::Result::kPicture)
        << error;
    ASSERT_EQ(pixels.size(), size_t(s.w) * s.h * 4);
    EXPECT_TRUE(pixels == expected);
  }
}

// Pictures converted straight into the frame, only their changed rows, must leave the frame as a
// decoder new to the stream would paint it, also where something else painted the frame between
// two pictures or a picture moved.
TEST(ImageDecoderTest, H264PicturesPaintedIntoTheFrameAreWhatAFreshDecoderPaints) {
  struct Step {
    const char* name;
    int left, top;
    std::vector<std::array<int, 5>> squares;
    bool painted_over = false;  // another connection paints a grey band over it first
  };
  const Step steps[] = {
      {"first picture", 0, 0, {}},
      {"one square changes", 0, 0, {{32, 16, 16, 230, 60}}},
      {"the same picture again", 0, 0, {{32, 16, 16, 230, 60}}},
      {"unchanged picture over a foreign paint", 0, 0, {{32, 16, 16, 230, 60}}, true},
      {"a square on the last rows", 0, 0, {{32, 16, 16, 230, 60}, {0, 48, 16, 20, 0}}},
      {"the same picture elsewhere", 20, 10, {{32, 16, 16, 230, 60}, {0, 48, 16, 20, 0}}},
      {"back to the first", 20, 10, {}},
  };
  constexpr int kW = 96, kH = 64, kFrameW = 160, kFrameH = 100;
  FrameBuffer frame(kFrameW, kFrameH);
  ImageDecoder kept;
  IntraEncoder encoder(kW, kH);
  if (!encoder.ok()) GTEST_SKIP() << "libavcodec has no libx264 encoder";
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.painted_over) {
      const std::vector<uint8_t> grey(size_t(kFrameW) * 8 * 4, 0x80);
      ASSERT_TRUE(frame.Paint(0, 20, kFrameW, 8, grey));
    }
    ImageRecordFields record = H264Record(encoder.Picture(s.squares), kW, kH);
    ASSERT_FALSE(record.payload.empty());
    record.left = uint16_t(s.left), record.top = uint16_t(s.top);
    record.right = uint16_t(s.left + kW - 1), record.bottom = uint16_t(s.top + kH - 1);
    std::string error;
    ASSERT_EQ(kept.DecodeInto(record, frame, &error), ImageDecoder::Result::kPicture) << error;
    ImageDecoder fresh;
    std::vector<uint8_t> expected;
    ASSERT_EQ(fresh.Decode(record, kFrameW, kFrameH, &expected, &error),
              ImageDecoder::Result::kPicture)
        << error;
    const std::vector<uint8_t> shown = frame.Snapshot();
    int wrong_rows = 0;
    for (int y = 0; y < kH; ++y)
      wrong_rows += !std::equal(expected.begin() + y * kW * 4, expected.begin() + (y + 1) * kW * 4,
                                shown.begin() + ((s.top + y) * kFrameW + s.left) * 4);
    EXPECT_EQ(wrong_rows, 0);
  }
}

}  // namespace
}  // namespace beamora::sim
