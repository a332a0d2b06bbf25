#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DesktopPicture.h"
#include "WaylandDesktop.h"
#include "beamora/remotedesktop/MutterSession.h"
#include "beamora/remotedesktop/PipeWireStream.h"

namespace beamora::remotedesktop {
namespace {

using namespace std::chrono_literals;
using test::WaylandCanvas;
using test::WaylandDesktop;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// The newest frame a stream delivered, packed.
struct LastFrame {
  std::mutex mutex;
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;

  void Take(const Frame& f) {
    std::lock_guard<std::mutex> lock(mutex);
    width = f.width;
    height = f.height;
    pixels.resize(size_t(f.width) * f.height * 4);
    for (int y = 0; y < f.height; ++y)
      std::memcpy(&pixels[size_t(y) * f.width * 4], f.data + size_t(y) * f.stride,
                  size_t(f.width) * 4);
  }
  double Psnr(const std::vector<uint8_t>& expected) {
    std::lock_guard<std::mutex> lock(mutex);
    if (pixels.size() != expected.size()) return 0;
    return test::Psnr(pixels.data(), width * 4, 4, expected.data(), width * 4, 4, width, height);
  }
};

TEST(MutterSession, MonitorsAndStreamShowTheDesktop) {
  WaylandDesktop desktop;
  BEAMORA_REQUIRE_WAYLAND(desktop, kWidth, kHeight);
  EXPECT_TRUE(WaylandSession());
  EXPECT_TRUE(MutterScreenCastAvailable());
  EXPECT_TRUE(MutterRemoteDesktopAvailable());
  std::vector<Monitor> monitors;
  ASSERT_EQ(ListMonitors(&monitors), 0);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].width, kWidth);
  EXPECT_EQ(monitors[0].height, kHeight);
  EXPECT_TRUE(monitors[0].primary);

  WaylandCanvas canvas;
  std::string why;
  ASSERT_TRUE(canvas.Start(&why)) << why;
  ASSERT_TRUE(canvas.WaitShown(1));

  MutterSession session;
  ASSERT_EQ(session.Open({}), 0);
  const std::vector<CastStream> streams = session.Streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_NE(streams[0].node, 0u);
  EXPECT_EQ(streams[0].width, kWidth);
  EXPECT_EQ(streams[0].height, kHeight);

  LastFrame last;
  PipeWireStream stream;
  ASSERT_EQ(stream.Open(streams[0].node, [&last](const Frame& f) { last.Take(f); }), 0);
  // The first frame is the screen as it is when the stream starts; the picture is shown already.
  const std::vector<uint8_t> expected = test::DesktopPicture(kWidth, kHeight, 0);
  ASSERT_TRUE(stream.WaitFrames(0, 10s)) << "no frame arrived";
  uint64_t seen = stream.Frames();
  // The window may still be fading in: a later frame shows it whole.
  while (last.Psnr(expected) < 99 && stream.WaitFrames(seen, 5s)) seen = stream.Frames();
  EXPECT_EQ(last.width, kWidth);
  EXPECT_EQ(last.height, kHeight);
  EXPECT_GE(last.Psnr(expected), 99.0);
  // DMA-BUF was offered first; a compositor without a GPU agrees on shared memory instead.
  EXPECT_EQ(stream.BufferMemory(), PipeWireStream::Memory::kShared);

  // A change is sent as a new frame.
  canvas.Send("fill 100 50 64 64 ff0000");
  ASSERT_TRUE(canvas.WaitShown(2));
  ASSERT_TRUE(stream.WaitFrames(seen, 5s));
  {
    std::lock_guard<std::mutex> lock(last.mutex);
    const uint8_t* p = &last.pixels[(size_t(80) * kWidth + 130) * 4];
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0xFF);
  }
  stream.Close();
  session.Close();
}

TEST(MutterSession, InputReachesTheFocusedWindowFromTheFirstKeyOn) {
  WaylandDesktop desktop;
  BEAMORA_REQUIRE_WAYLAND(desktop, kWidth, kHeight);
  WaylandCanvas canvas;
  BEAMORA_START_SETTLED_CANVAS(canvas);

  MutterSession session;
  SessionOptions options;
  options.input = true;
  ASSERT_EQ(session.Open(options), 0);
  ASSERT_EQ(session.Streams().size(), 1u);
  // A seat without a keyboard gains one with the session's first key: the window is told so
  // before any key of ours is sent, so none is lost.
  ASSERT_TRUE(canvas.WaitLine("keyboard"));
  ASSERT_EQ(session.KeyboardKeycode(30, true), 0);
  ASSERT_EQ(session.KeyboardKeycode(30, false), 0);
  EXPECT_EQ(canvas.WaitLine("key "), "30 1");
  EXPECT_EQ(canvas.WaitLine("key "), "30 0");

  ASSERT_EQ(session.PointerMotionAbsolute(0, 100.5, 50.5), 0);
  EXPECT_EQ(canvas.WaitLine("motion "), "100 50");
  ASSERT_EQ(session.PointerButton(0x110, true), 0);
  ASSERT_EQ(session.PointerButton(0x110, false), 0);
  EXPECT_EQ(canvas.WaitLine("button "), "272 1");
  EXPECT_EQ(canvas.WaitLine("button "), "272 0");
  ASSERT_EQ(session.PointerAxisDiscrete(0, -2), 0);
  EXPECT_EQ(canvas.WaitLine("discrete "), "0 -1");
  EXPECT_EQ(canvas.WaitLine("discrete "), "0 -1");
  EXPECT_EQ(session.PointerMotionAbsolute(1, 0, 0), -EINVAL) << "no second stream";

  session.Close();
  EXPECT_EQ(session.KeyboardKeycode(30, true), -ENOTCONN);
}

TEST(MutterSession, LockKeysFollowTheSessionsOwnToggles) {
  WaylandDesktop desktop;
  BEAMORA_REQUIRE_WAYLAND(desktop, kWidth, kHeight);
  MutterSession session;
  LockKeyStates states;
  EXPECT_EQ(session.ReadLockKeys(&states), -ENOTCONN) << "not open";
  SessionOptions options;
  options.input = true;
  ASSERT_EQ(session.Open(options), 0);

  // The compositor tells of Caps Lock and Num Lock, both off on a new seat; never of Scroll Lock.
  ASSERT_EQ(session.ReadLockKeys(&states), 0);
  EXPECT_EQ(states.caps, false);
  EXPECT_EQ(states.num, false);
  EXPECT_FALSE(states.scroll.has_value());

  // Each press and release of a lock key turns its state; the compositor updates what it tells
  // a moment after the key, so the read is repeated until it changes or the time runs out.
  const auto wait_for = [&session](std::optional<bool> LockKeyStates::*key, bool on) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    LockKeyStates now;
    while (session.ReadLockKeys(&now) == 0 && now.*key != on &&
           std::chrono::steady_clock::now() < end)
      session.ReadLockKeys(&now);
    return now.*key == on;
  };
  const struct {
    uint32_t keycode;  // evdev
    std::optional<bool> LockKeyStates::*key;
    bool on;
  } toggles[] = {
      {58, &LockKeyStates::caps, true},
      {69, &LockKeyStates::num, true},
      {58, &LockKeyStates::caps, false},
      {69, &LockKeyStates::num, false},
  };
  for (const auto& t : toggles) {
    SCOPED_TRACE(std::to_string(t.keycode) + (t.on ? " on" : " off"));
    ASSERT_EQ(session.KeyboardKeycode(t.keycode, true), 0);
    ASSERT_EQ(session.KeyboardKeycode(t.keycode, false), 0);
    EXPECT_TRUE(wait_for(t.key, t.on));
  }

  session.Close();
  EXPECT_EQ(session.ReadLockKeys(&states), -ENOTCONN);
  // A screen cast alone has no keyboard.
  ASSERT_EQ(session.Open({}), 0);
  EXPECT_EQ(session.ReadLockKeys(&states), -ENOTCONN);
}

}  // namespace
}  // namespace beamora::remotedesktop
