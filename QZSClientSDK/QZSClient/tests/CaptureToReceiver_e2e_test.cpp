// The capture library's synthetic source feeds raw records, built with IBMask and the SDK's
// record writer on the capture thread, to the simulated receiver; the receiver's frame must end
// up equal to the scripted picture at the header's offset.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "ImageChannel.h"
#include "ImageRecord.h"
#include "Watchdog.h"
#include "beamora/net/Socket.h"
#include "shotrkit/CShotr.h"
#include "shotrkit/IBMask.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace {

using namespace std::chrono_literals;

// The header places the 128 x 96 picture at (8, 4) in the 160 x 120 receiver frame, so it ends at
// 136 x 100 and fits with a border to spare.
constexpr int kOffsetX = 8, kOffsetY = 4;

// Callback context for the capture thread: the byte buffers are reused for every block, and sent
// and failed are atomic because the capture thread writes them while the test thread reads them.
struct Pipe {
  beamora::net::Socket socket;
  uint32_t serial = 0;
  std::atomic<int> sent{0};
  std::atomic<bool> failed{false};
  std::vector<uint8_t> pixels, packed, record;
  // lzo1x_1_compress needs LZO1X_1_MEM_COMPRESS bytes of scratch memory, allocated once here.
  std::vector<uint8_t> work = std::vector<uint8_t>(LZO1X_1_MEM_COMPRESS);

  // Each block is turned into BGRX32 pixels by IBMask, compressed with LZO, wrapped in a header
  // and block record, and sent in full; returning -1 sets failed so the test can report it.
  static int OnBlock(IMAGE_BLOCK* block, void* context) {
    auto* self = static_cast<Pipe*>(context);
    if (block->top < 0) return 0;  // boundary block: nothing to send
    block->colorFormat = COLOR_FORMAT_BGRX32;
    self->pixels.resize(IBMaskSize(block));
    if (IBMask(self->pixels.data(), block) < 0) {
      self->failed = true;
      return -1;
    }
    // LZO1X worst-case output is n + n/16 + 64 + 3 bytes, e.g. 4096 input bytes need room for 4096
    // + 256 + 67 = 4419.
    self->packed.resize(self->pixels.size() + self->pixels.size() / 16 + 67);
    // len goes in as the buffer's capacity and comes back as the compressed length used for the
    // payload span.
    lzo_uint len = self->packed.size();
    lzo1x_1_compress(self->pixels.data(), self->pixels.size(), self->packed.data(), &len,
                     self->work.data());
    ImageHeader::Source s;
    s.x0 = block->left, s.y0 = block->top, s.x1 = block->right, s.y1 = block->bottom;
    s.picture_height = block->height;
    s.offset_x = kOffsetX, s.offset_y = kOffsetY;
    s.bits_per_pixel = 32;
    s.time_stamp = block->timeStamp;
    ImageBlock b;
    b.payload = std::span<const uint8_t>(self->packed.data(), len);
    // Pre-increment makes serials start at 1 and rise by one per sent record.
    b.serial = ++self->serial;
    b.fragment_number = block->fragNum;
    b.fragment_total = block->fragTotal;
    ImageRecord::Write(ImageHeader::Build(s), b, self->record);
    size_t done = 0;
    // Send may take only part of the record, so the loop resumes from done; zero or a negative
    // count is treated as failure.
    while (done < self->record.size()) {
      const int n = self->socket.Send(self->record.data() + done, self->record.size() - done);
      if (n <= 0) {
        self->failed = true;
        return -1;
      }
      done += size_t(n);
    }
    ++self->sent;
    return 0;
  }
};

TEST(CaptureToReceiver, ScriptedFramesArriveAsPainted) {
  beamora::test::Watchdog watchdog(60s, "capture to receiver");
  // lzo_init must succeed before any compression on the capture thread.
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  beamora::sim::ImageChannelOptions options;
  options.frame_width = 160;
  options.frame_height = 120;
  beamora::sim::ImageChannel receiver(options);
  ASSERT_EQ(receiver.Start(), 0);

  CaptureScript script;
  script.screen_width = 128;
  script.screen_height = 96;
  script.steps = {{{{5, 5, 20, 20}, 0xFF112233u}, {{100, 70, 127, 95}, 0xFF445566u}},
                  {{{10, 10, 12, 90}, 0xFF778899u}}};
  Pipe pipe;
  pipe.socket = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
  ASSERT_EQ(pipe.socket.Connect({beamora::net::kLoopbackAddress, receiver.Port()}), 0);

  CShotr shotr(std::make_unique<SyntheticCaptureSource>(script));
  shotr.SetMaxFPS(100);
  // The capture area is the script's full 128 x 96 screen.
  ASSERT_GE(shotr.Open(&Pipe::OnBlock, &pipe, 128, 96), 0);
  ASSERT_TRUE(shotr.Start());
  // Whole picture, then two fragments, then one block.
  ASSERT_TRUE(receiver.WaitForRecords(4, 20s));
  shotr.Stop();
  EXPECT_FALSE(pipe.failed);
  const auto stats = receiver.Stats();
  // The streamed front() is evaluated only when the assertion fails, that is only when errors
  // holds at least one entry.
  ASSERT_TRUE(stats.errors.empty()) << stats.errors.front();

  // Starts from the background, then applies every fill of every step in order, so later fills
  // overwrite earlier ones; rectangles include their right and bottom edges, and alpha is forced
  // to 0xFF for the comparison.
  auto expected = [&](int x, int y) -> uint32_t {
    uint32_t c = CaptureScript::Background(x, y);
    for (const auto& step : script.steps)
      for (const auto& fill : step)
        if (x >= fill.rect.left && x <= fill.rect.right && y >= fill.rect.top &&
            y <= fill.rect.bottom)
          c = fill.bgra;
    return c | 0xFF000000u;
  };
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 128; ++x)
      ASSERT_EQ(receiver.frame().Pixel(x + kOffsetX, y + kOffsetY), expected(x, y))
          << x << "," << y;
  // The pixel just left of the picture must still be opaque black, so nothing was drawn outside
  // the offset area.
  EXPECT_EQ(receiver.frame().Pixel(kOffsetX - 1, kOffsetY), 0xFF000000u);
}

}  // namespace
