// The input recorder sleeps on its X connection: input another client sends while it waits is
// handed over at once, long before the wait's limit.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "XInputRecorder.h"
#include "XvfbServer.h"

// Xlib last: its macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>

namespace beamora::test {
namespace {

using Kind = RecordedInput::Kind;
using Clock = std::chrono::steady_clock;

// Far beyond any machine's delay; a wait that ran to it did not wake for the event.
constexpr int kLimitMs = 60000;

// A key press from another client to the window holding the focus (the recorder's).
void SendKeyPress(Display* from, unsigned keycode) {
  XEvent event{};
  event.xkey.type = KeyPress;
  event.xkey.window = InputFocus;
  event.xkey.root = DefaultRootWindow(from);
  event.xkey.keycode = keycode;
  event.xkey.x_root = static_cast<int>(keycode);
  event.xkey.y_root = 1;
  event.xkey.same_screen = True;
  XSendEvent(from, InputFocus, False, KeyPressMask, &event);
  XFlush(from);
}

TEST(XInputRecorderX11Test, WakesForInputSentWhileItWaits) {
  XvfbServer xvfb("320x240x24");
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  XInputRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  Display* other = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(other, nullptr);
  // One at a time: each must wake the waiting recorder itself.
  for (unsigned keycode = 38; keycode <= 40; ++keycode) {
    std::thread sender([&] { SendKeyPress(other, keycode); });
    const auto start = Clock::now();
    const std::vector<RecordedInput> got = recorder.Wait(1, {Kind::kKeyPress}, kLimitMs);
    const auto waited = Clock::now() - start;
    sender.join();
    ASSERT_EQ(got.size(), 1u) << "no key press " << keycode;
    EXPECT_EQ(got[0].detail, keycode);
    EXPECT_EQ(got[0].x, static_cast<int>(keycode));
    EXPECT_LT(waited, std::chrono::milliseconds(kLimitMs / 2)) << "key press " << keycode;
  }
  XCloseDisplay(other);
}

}  // namespace
}  // namespace beamora::test
