// The touch library loaded by name, as the remote-input client loads it, without uinput: the
// primary contact drives the X pointer of a private Xvfb with two monitors.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ChildProgram.h"
#include "XInputRecorder.h"
#include "XvfbServer.h"
#include "beamora/base/SharedLibrary.h"
#include "kvtouchinjection/KVTouchInjection.h"

namespace {

using beamora::test::RecordedInput;
using Kind = RecordedInput::Kind;

TEST(KVTouchInjectionX11Test, PrimaryContactIsThePointerOnTheChosenMonitor) {
  if (access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "uinput takes the contacts here";
  beamora::test::XvfbServer xvfb("1600x600x24");
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  beamora::test::RunProgram({"xrandr", "--setmonitor", "left", "800/200x600/150+0+0", "screen"});
  beamora::test::RunProgram({"xrandr", "--setmonitor", "right", "800/200x600/150+800+0", "none"});
  beamora::base::SharedLibrary lib = beamora::base::SharedLibrary::Load("kvtouchinjection");
  ASSERT_TRUE(lib) << lib.error();
  auto start = lib.Function<void(int)>("StartKVTouchInject");
  auto stop = lib.Function<void()>("StopKVTouchInject");
  auto finger = lib.Function<int(unsigned char, unsigned short, unsigned short, unsigned char)>(
      "KVSetFingerInfo");
  auto slideBar = lib.Function<void(unsigned char)>("KVShowSlideBar");
  ASSERT_TRUE(start && stop && finger && slideBar);
  beamora::test::XInputRecorder recorder;
  ASSERT_TRUE(recorder.ok());

  EXPECT_EQ(finger(0, 0, 0, 1), KVTOUCH_NOT_STARTED);
  start(2);  // the right monitor
  EXPECT_EQ(finger(0, 32768, 32768, 1), KVTOUCH_OK);
  std::vector<RecordedInput> got = recorder.Wait(1, {Kind::kButtonPress});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].detail, 1u);
  EXPECT_EQ(got[0].x, 1200);
  EXPECT_EQ(got[0].y, 300);
  // A second finger has no pointer; the first one's lift releases the button where it is.
  EXPECT_EQ(finger(1, 0, 0, 1), KVTOUCH_OK);
  EXPECT_EQ(finger(0, 0, 0, 0), KVTOUCH_OK);
  got = recorder.Wait(1, {Kind::kButtonRelease});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].x, 800);
  EXPECT_EQ(got[0].y, 0);
  EXPECT_EQ(finger(10, 0, 0, 1), KVTOUCH_BAD_CONTACT);
  slideBar(1);
  // Stopping with a finger down lifts it.
  EXPECT_EQ(finger(4, 65535, 65535, 1), KVTOUCH_OK);
  ASSERT_EQ(recorder.Wait(1, {Kind::kButtonPress}).size(), 1u);
  stop();
  got = recorder.Wait(1, {Kind::kButtonRelease});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].x, 1599);
  EXPECT_EQ(finger(0, 0, 0, 1), KVTOUCH_NOT_STARTED);
}

}  // namespace
