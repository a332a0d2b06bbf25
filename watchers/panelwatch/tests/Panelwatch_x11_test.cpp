/*
 * End-to-end tests of the exported functions against an X server with real test windows. Reports
 * come from the library's own watcher thread, so every check polls through WaitFor instead of
 * reading the log once. Full-screen state is toggled through _NET_WM_STATE_FULLSCREEN on a test
 * window. Together the tests cover mode 0's repeated reports, mode 1's class matching, a
 * foreground window vanishing mid-cycle, the photo viewer close request and the version gate on
 * the shell operations.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Panelwatch.h"
#include "ReportLog.h"
#include "XServer.h"

namespace {

using beamora::test::TestWindow;
using beamora::test::WaitFor;
using beamora::test::XServer;
using panelwatch::test::Collect;
using panelwatch::test::Count;

TestWindow::Options Window(const char* class_name, bool fullscreen) {
  TestWindow::Options options;
  options.class_name = class_name;
  options.title = class_name;
  options.fullscreen = fullscreen;
  return options;
}

// The library is process-wide and ctest runs each case in its own process.
class PanelwatchTest : public ::testing::Test {
 protected:
  // Unregistering Collect stops reports from arriving after the case ends, even though the watcher
  // keeps running until unload.
  void TearDown() override { MonitorStop(Collect); }
  XServer server_;
};

TEST_F(PanelwatchTest, ModeZeroReportsAFullScreenWindowEveryCycleAndItsEndOnce) {
  BEAMORA_REQUIRE_XSERVER(server_, 1024, 768, true);
  // The options are set before Start, so the very first cycles already use the 20 ms interval.
  MonitorSetOptions(20, 0);
  ASSERT_EQ(MonitorStart(Collect), 0);
  TestWindow window(Window("Presenter", true));
  // At least 3 is expected because mode 0 reports on every cycle while the window stays full
  // screen.
  ASSERT_TRUE(WaitFor([] { return Count({1, 1}) >= 3; }));
  window.SetState(false, "_NET_WM_STATE_FULLSCREEN");
  // Leaving full screen is reported once, however many windowed cycles follow.
  ASSERT_TRUE(WaitFor([] { return Count({1, 0}) == 1; }));
  const size_t full_before = Count({1, 1});
  window.SetState(true, "_NET_WM_STATE_FULLSCREEN");
  ASSERT_TRUE(WaitFor([&] { return Count({1, 1}) > full_before; }));
  // Going full screen again adds only (1,1) reports; the single end report stays at one.
  EXPECT_EQ(Count({1, 0}), 1u);
}

TEST_F(PanelwatchTest, WatchedClassesAreReportedWhenTheyTakeTheScreen) {
  BEAMORA_REQUIRE_XSERVER(server_, 1024, 768, true);
  // Mode 1 is set before any record is added, because mode 0 rejects records.
  MonitorSetOptions(20, 1);
  for (auto [id, name] : {std::pair{7, "presenter"}, {8, "PRESENTER"}, {9, "Other"}}) {
    MonitorWindowClass record{};
    record.id = id;
    strcpy(record.class_name, name);
    ASSERT_EQ(MonitorAddWindowClass(&record), 0);
  }
  ASSERT_EQ(MonitorStart(Collect), 0);
  TestWindow window(Window("Presenter", true));
  // The window class "Presenter" matches both "presenter" and "PRESENTER" when case is ignored.
  ASSERT_TRUE(WaitFor([] { return Count({7, 1}) == 1 && Count({8, 1}) == 1; }));
  window.SetState(false, "_NET_WM_STATE_FULLSCREEN");
  ASSERT_TRUE(WaitFor([] { return Count({7, 0}) == 1 && Count({8, 0}) == 1; }));
  EXPECT_EQ(Count({7, 1}), 1u);
  // Id 9 is never reported, because no window of class "Other" ever takes the foreground.
  EXPECT_EQ(Count({9, 1}), 0u);
}

TEST_F(PanelwatchTest, VanishingForegroundWindowLeavesTheHostAlive) {
  BEAMORA_REQUIRE_XSERVER(server_, 1024, 768, true);
  MonitorSetOptions(20, 0);
  ASSERT_EQ(MonitorStart(Collect), 0);
  TestWindow full(Window("Presenter", true));
  ASSERT_TRUE(WaitFor([] { return Count({1, 1}) >= 1; }));
  // The watcher may be querying the window when it is destroyed. The test expects it to carry on
  // and report the end of full screen once the windowed editor is in front.
  full.Destroy();  // mid-cycle for the watcher, at some point
  TestWindow windowed(Window("Editor", false));
  EXPECT_TRUE(WaitFor([] { return Count({1, 0}) == 1; }));
}

TEST_F(PanelwatchTest, PhotoViewerWindowsAreAskedToClose) {
  BEAMORA_REQUIRE_XSERVER(server_, 1024, 768, true);
  TestWindow viewer(Window("Photo_Lightweight_Viewer", false));
  TestWindow other(Window("photo_lightweight_viewer", false));  // the class is compared exactly
  EXPECT_EQ(ClosePhotoViewerWindows(), 0);
  EXPECT_TRUE(WaitFor([&] { return viewer.DeleteRequested(); }));
  EXPECT_FALSE(other.DeleteRequested());
  EXPECT_EQ(ReopenExplorerWindows(), 0);
}

TEST_F(PanelwatchTest, ShellOperationsNeedAVistaOrLaterWorkstation) {
  struct Case {
    const char* version;
    int result;
  } cases[] = {{"5.1.2600 SP3", -1}, {"6.1.7601 SP1 server", -1}, {"6.0", 0}, {"6.2", 0}};
  for (const Case& c : cases) {
    setenv("BEAMORA_WINDOWS_VERSION", c.version, 1);
    EXPECT_EQ(ReopenExplorerWindows(), c.result) << c.version;
    // This case needs no X server, because ClosePhotoViewerWindows answers 0 when no display
    // opens.
    EXPECT_EQ(ClosePhotoViewerWindows(), c.result) << c.version;
  }
  unsetenv("BEAMORA_WINDOWS_VERSION");
}

}  // namespace
