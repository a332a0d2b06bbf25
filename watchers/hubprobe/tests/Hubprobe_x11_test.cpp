/*
 * Runs the watcher against a test X server with a window carrying the watched class and title, and
 * checks the reshape from outside through the window's geometry, states and frame extents. The end
 * of a reshape is seen in the record file named by CLOSETAB_RECORD, and each test's tear-down
 * calls Hubprobe_ReleaseAll so the timer never outlives it. The watch step only runs on the thread
 * pumping messages, so every wait for it uses PumpUntil rather than a plain sleep.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Hubprobe.h"
#include "XServer.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"

namespace {

using beamora::test::TestWindow;
using beamora::test::WaitFor;
using beamora::test::XServer;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// A missing file reads as the empty string, which the panel test relies on.
std::string Contents(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The host's side: the watch step runs only while this thread pumps its messages.
bool PumpUntil(const std::function<bool()>& condition, int timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    beamora::ui::PumpedSleep(50);
  }
  return true;
}

// 800x600 is smaller than the 1024x768 screen, so only the fullscreen or maximized option makes
// the window fill a monitor.
TestWindow::Options MediaCenter() {
  TestWindow::Options options;
  options.class_name = "eHome Render Window";
  options.title = "Windows Media Center";
  options.width = 800;
  options.height = 600;
  return options;
}

class HubprobeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = dir_.path() / "closetab.txt";
    setenv("CLOSETAB_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    // Released before the variable is unset, so the timer is already stopped.
    Hubprobe_ReleaseAll();
    unsetenv("CLOSETAB_RECORD");
  }

  beamora::test::TempDir dir_;
  std::filesystem::path record_;
  XServer server_;
};

TEST_F(HubprobeTest, FullScreenMediaCenterEndsCaptionlessPastTheEdgesAndComesBack) {
  BEAMORA_REQUIRE_XSERVER(server_, kWidth, kHeight, true);
  TestWindow::Options options = MediaCenter();
  options.fullscreen = true;
  TestWindow window(options);
  // The window must cover the whole screen first, which is the condition the watcher looks for.
  ASSERT_TRUE(WaitFor([&] {
    return window.Geometry() == std::vector<int>{0, 0, kWidth, kHeight};
  })) << ::testing::PrintToString(window.Geometry())
      << " fullscreen " << window.HasState("_NET_WM_STATE_FULLSCREEN");

  ASSERT_EQ(Hubprobe_InitalizeAll(), 0);
  // 30 s covers two watch ticks, since the first only marks the window seen, plus the reshape's
  // sleeps.
  ASSERT_TRUE(PumpUntil([&] { return Contents(record_) == "1\n3 1\n"; }, 30)) << Contents(record_);
  const std::vector<int> geometry = window.Geometry();
  ASSERT_EQ(geometry.size(), 4u);
  // Origin past the top-left corner and far edges past the bottom-right: the window overhangs
  // every screen edge.
  EXPECT_LT(geometry[0], 0);
  EXPECT_LT(geometry[1], 0);
  EXPECT_GT(geometry[0] + geometry[2], kWidth);
  EXPECT_GT(geometry[1] + geometry[3], kHeight);
  // All-zero extents show the window manager dropped the decorations.
  EXPECT_EQ(window.FrameExtents(), (std::vector<long>{0, 0, 0, 0}));
  EXPECT_FALSE(window.HasState("_NET_WM_STATE_FULLSCREEN"));

  EXPECT_NE(Hubprobe_ReleaseAll(), 0);
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<long> frame = window.FrameExtents();
    // A top extent above zero shows the caption came back with the saved style.
    return window.HasState("_NET_WM_STATE_ABOVE") &&
           window.HasState("_NET_WM_STATE_MAXIMIZED_VERT") &&
           window.HasState("_NET_WM_STATE_MAXIMIZED_HORZ") && frame.size() == 4 && frame[2] > 0;
  }));
}

// The panel takes 30 pixels, so the maximised window covers less than its monitor and must be left
// alone.
TEST_F(HubprobeTest, MaximisedWindowBesideAPanelIsNeverReshaped) {
  BEAMORA_REQUIRE_XSERVER(server_, kWidth, kHeight, true);
  EXPECT_EQ(Hubprobe_ReleaseAll(), 0);  // nothing found yet: nothing to do
  TestWindow::Options panel_options;
  panel_options.class_name = "Panel";
  panel_options.title = "panel";
  panel_options.width = kWidth;
  panel_options.height = 30;
  panel_options.panel_height = 30;
  TestWindow panel(panel_options);
  TestWindow::Options options = MediaCenter();
  options.maximized = true;
  TestWindow window(options);
  ASSERT_TRUE(WaitFor([&] { return window.HasState("_NET_WM_STATE_MAXIMIZED_VERT"); }));
  const std::vector<int> before = window.Geometry();

  ASSERT_EQ(Hubprobe_InitalizeAll(), 0);
  // A timer of the same period set after the watcher's falls due after it: two of its ticks
  // mean the watcher has looked twice, enough to reshape a full-screen window.
  static std::atomic<int> ticks;
  ticks = 0;
  const beamora::ui::UINT_PTR marker =
      beamora::ui::SetTimer(nullptr, 0, 2000,
                            [](beamora::ui::HWND, beamora::ui::UINT, beamora::ui::UINT_PTR,
                               beamora::ui::DWORD) { ++ticks; });
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }, 30));
  beamora::ui::PumpAllMessages();
  beamora::ui::KillTimer(nullptr, marker);
  EXPECT_EQ(window.Geometry(), before);
  // An empty record means no step reached the close-button calls.
  EXPECT_EQ(Contents(record_), "");
  EXPECT_GT(window.FrameExtents().at(2), 0);
}

TEST_F(HubprobeTest, WindowVanishingMidStepLeavesTheHostAlive) {
  BEAMORA_REQUIRE_XSERVER(server_, kWidth, kHeight, true);
  TestWindow::Options options = MediaCenter();
  options.fullscreen = true;
  TestWindow window(options);
  ASSERT_TRUE(WaitFor([&] { return window.HasState("_NET_WM_STATE_FULLSCREEN"); }));
  // Closes the window as soon as the watcher has started reshaping it: the host's thread is
  // inside the step then.
  std::atomic<bool> destroyed = false;
  std::thread closer([&] {
    // Leaving fullscreen is the reshape's first visible step, so the window is destroyed while the
    // step is still running.
    if (WaitFor([&] { return !window.HasState("_NET_WM_STATE_FULLSCREEN"); }, 30000)) {
      window.Destroy();
      destroyed = true;
    }
  });
  ASSERT_EQ(Hubprobe_InitalizeAll(), 0);
  // The step still finishes and writes the record because its lookups on the gone window return
  // nothing and its loops break.
  const bool finished = PumpUntil([&] { return destroyed && Contents(record_) == "1\n3 1\n"; }, 40);
  closer.join();
  EXPECT_TRUE(finished) << Contents(record_);
  Hubprobe_ReleaseAll();  // on the vanished window
  SUCCEED() << "the host is still running";
}

}  // namespace
