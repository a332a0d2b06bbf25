// The capture pool over real X11 capture on a private Xvfb: clients with different settings get
// their own source and picture, clients with the same settings share one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "ShotrPool.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "XvfbServer.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/ShotrX11.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

// A capture client whose callback keeps a copy of each block's header and notes the middle pixel's
// colour of the first block, if that block starts at the top-left corner.
struct Client {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<IMAGE_BLOCK> blocks;
  uint32_t first_centre = 0;
  static int OnCapture(IMAGE_BLOCK* b, void* context) {
    auto* self = static_cast<Client*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    // Only the very first block is sampled; if it does not start at the origin, first_centre stays
    // 0 and the final colour check fails.
    if (self->blocks.empty() && b->top == 0 && b->left == 0) {
      // Four bytes per pixel with rows taken as width pixels long: for 640x480 the middle is
      // (240*640+320)*4 bytes in.
      const uint8_t* p = b->data + (size_t(b->height / 2) * b->width + b->width / 2) * 4;
      // The first byte becomes the lowest, so the pixel reads back as the same number the root
      // window was filled with.
      self->first_centre = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
    // Only the header is kept; the later checks read just width and height.
    self->blocks.push_back(*b);
    self->cv.notify_all();
    return 0;
  }
  bool WaitBlocks(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return blocks.size() >= n; });
  }
};

TEST(ShotrPoolX11, ClientsSeeTheirOwnSettingsAndShareSourcesPerKey) {
  beamora::test::Watchdog watchdog(60s, "pool x11");
  BEAMORA_REQUIRE_DISPLAY();
  beamora::test::XvfbServer xvfb("640x480x24");
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  // Every source opened from here on captures the Xvfb display; the factory is reset after the
  // last Close.
  SetCaptureSourceFactory([] { return MakeX11CaptureSource(); });
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  GC gc = XCreateGC(dpy, DefaultRootWindow(dpy), 0, nullptr);
  XSetForeground(dpy, gc, 0x3366CC);
  // One colour over the whole root, so the middle of any scaled picture has that colour.
  XFillRectangle(dpy, DefaultRootWindow(dpy), gc, 0, 0, 640, 480);
  XFreeGC(dpy, gc);
  // Waits until the server has done the fill, before any capture starts.
  XSync(dpy, False);

  ShotrPool pool;
  Client full, half, twin;
  int w = 0, h = 0;
  pool.GetWindowSize(&full, w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  for (Client* c : {&full, &half, &twin}) pool.SetCursorMode(c, false);
  ASSERT_GE(pool.Open(&full, &Client::OnCapture, &full, 640, 480), 0);
  ASSERT_GE(pool.Open(&half, &Client::OnCapture, &half, 320, 240), 0);
  ASSERT_GE(pool.Open(&twin, &Client::OnCapture, &twin, 640, 480), 0);
  // full and twin share settings and so one key; half differs in size and gets its own.
  EXPECT_EQ(pool.SourceCount(), 2u) << "one source per distinct key";
  for (Client* c : {&full, &half, &twin}) ASSERT_TRUE(pool.Start(c));
  for (Client* c : {&full, &half, &twin}) ASSERT_TRUE(c->WaitBlocks(3));
  for (Client* c : {&full, &half, &twin}) pool.Close(c);
  EXPECT_EQ(pool.SourceCount(), 0u);
  XCloseDisplay(dpy);
  SetCaptureSourceFactory(nullptr);

  EXPECT_EQ(int64_t(full.blocks[0].width), 640);
  EXPECT_EQ(int64_t(twin.blocks[0].width), 640);
  EXPECT_EQ(int64_t(half.blocks[0].width), 320);
  EXPECT_EQ(int64_t(half.blocks[0].height), 240);
  for (Client* c : {&full, &half, &twin}) EXPECT_EQ(c->first_centre, 0x3366CCu);
}

}  // namespace
