// The receiver's remote input carried into a Wayland desktop: a private headless mutter, our own
// full-screen client recording what reaches it, and RemoteInput injecting through mutter's
// remote-desktop session.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "RemoteInput.h"
#include "WaylandDesktop.h"

namespace {

using beamora::test::WaylandCanvas;
using beamora::test::WaylandDesktop;
using namespace std::chrono_literals;

constexpr int kWidth = 640, kHeight = 360;

TEST(RemoteInputWayland, KeysButtonsWheelAndPositionsReachTheWindow) {
  WaylandDesktop desktop;
  BEAMORA_REQUIRE_WAYLAND(desktop, kWidth, kHeight);
  WaylandCanvas canvas;
  BEAMORA_START_SETTLED_CANVAS(canvas);

  RemoteInput::ResetSharedStateForTesting();
  RemoteInput input;
  // The first use opens the session, which brings the seat's keyboard to the window.
  input.SelectMonitor(0);
  EXPECT_EQ(RemoteInput::SelectedMonitor(), 0);
  ASSERT_TRUE(canvas.WaitLine("keyboard"));

  const struct {
    uint16_t code;
    int32_t value;
    const char* seen;  // evdev key and state as the window gets them
  } keys[] = {
      {30, 1, "30 1"},  // plain scan code: the first key of the session is not lost
      {30, 0, "30 0"},   {96, 1, "96 1"},    // E0 1C, keypad Enter
      {96, 0, "96 0"},   {113, 1, "113 1"},  // virtual key 0xAD (mute), typed by its keysym
      {113, 0, "113 0"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.code);
    input.SendKey(1, k.code, k.value);
    EXPECT_EQ(canvas.WaitLine("key "), k.seen);
  }

  const struct {
    uint16_t x, y;
    const char* seen;
  } positions[] = {
      {32768, 32768, "320 180"},
      {0, 0, "0 0"},
      {65535, 65535, "639 359"},
  };
  for (const auto& p : positions) {
    SCOPED_TRACE(p.seen);
    input.MapToScreen(p.x, p.y);
    EXPECT_EQ(canvas.WaitLine("motion "), p.seen);
  }
  input.MapToScreen(16384, 16384);
  EXPECT_EQ(canvas.WaitLine("motion "), "160 90");
  // A relative move: up is positive on the receiver.
  input.SendMouseButtons(0x08, 10, 5, 0);
  EXPECT_EQ(canvas.WaitLine("motion "), "170 85");

  const struct {
    uint8_t buttons;
    int8_t wheel;
    const char* prefix;
    std::vector<std::string> seen;
  } clicks[] = {
      {0x09, 0, "button ", {"272 1"}},                                            // left down
      {0x0B, 0, "button ", {"273 1"}},                                            // right down too
      {0x08, 0, "button ", {"272 0", "273 0"}},                                   // both up
      {0x0C, 0, "button ", {"274 1"}},                                            // middle
      {0x08, 0, "button ", {"274 0"}},          {0x08, 1, "discrete ", {"0 1"}},  // wheel down
      {0x08, 15, "discrete ", {"0 -1"}},                                          // wheel up
  };
  for (const auto& c : clicks) {
    SCOPED_TRACE(int(c.buttons) * 100 + c.wheel);
    input.SendMouseButtons(c.buttons, 0, 0, c.wheel);
    for (const std::string& s : c.seen) EXPECT_EQ(canvas.WaitLine(c.prefix), s);
  }

  // Typed text goes by keysym; the compositor types it on its keymap's key.
  const std::vector<uint16_t> text{u'a'};
  input.TypeText(text);
  EXPECT_EQ(canvas.WaitLine("key "), "30 1");
  EXPECT_EQ(canvas.WaitLine("key "), "30 0");

  // Lock keys: mutter's session tells Num Lock and Caps Lock; Scroll Lock, which it keeps to
  // itself, is left out rather than reported off.
  using Records = std::vector<RemoteInput::LockRecord>;
  EXPECT_EQ(input.LockKeyRecords(false), (Records{{0xF4, 0x11, 0, 0}, {0xF4, 0x11, 1, 0}}));
  EXPECT_TRUE(input.LockKeyRecords(true).empty());
  // Caps Lock typed through the session turns it on, then off; the compositor tells the new
  // state a moment after the key, so the changes are read until one comes or the time runs out.
  const auto changed = [&input] {
    const auto end = std::chrono::steady_clock::now() + 5s;
    Records records;
    while (records.empty() && std::chrono::steady_clock::now() < end)
      records = input.LockKeyRecords(true);
    return records;
  };
  for (const uint8_t on : {1, 0}) {
    SCOPED_TRACE(int(on));
    input.SendKey(1, 58, 1);
    input.SendKey(1, 58, 0);
    EXPECT_EQ(canvas.WaitLine("key "), "58 1");
    EXPECT_EQ(canvas.WaitLine("key "), "58 0");
    EXPECT_EQ(changed(), (Records{{0xF4, 0x11, 1, on}}));
  }
  RemoteInput::ResetSharedStateForTesting();
}

}  // namespace
