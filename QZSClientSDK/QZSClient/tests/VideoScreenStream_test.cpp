// The screen stream's choice of encoder and its failure codes, with broken Encbridge libraries
// and program folders made for each case. The working encoders are in the x11 tests.
#include "VideoScreenStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "TestEnv.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/RegisteredMessages.h"
#include "beamora/ui/Window.h"

namespace {

namespace fs = std::filesystem;

// Builds the path testlibs/encbridge-<kind> under the test binary folder. Each kind is its own
// build of the fake bridge library, missing an entry point or refusing to start.
std::string FakeBridge(const std::string& kind) {
  return (beamora::test::BinaryDir() / "testlibs" / ("encbridge-" + kind)).string();
}

// SetUp points XDG_RUNTIME_DIR at a fresh temporary folder for each test. empty_ serves as bridge
// folder, program folder or both wherever a test wants nothing found there.
class VideoScreenStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }

  beamora::test::TempDir runtime_;
  beamora::test::TempDir empty_;
};

TEST_F(VideoScreenStreamTest, NeitherEncoderFailsAndStaysStopped) {
  VideoScreenStream stream(empty_.path().string(), empty_.path().string());
  EXPECT_FALSE(stream.IsBridgeLoaded());
  EXPECT_FALSE(stream.IsProgramAvailable());
  // With neither a bridge nor a program found, Start reports kErrNotInstalled, GetErrorCode keeps
  // that code, and nothing runs.
  EXPECT_EQ(stream.Start(0, 0, 0, 0, 5000, 0, 0), VideoScreenStream::kErrNotInstalled);
  EXPECT_EQ(stream.GetErrorCode(), VideoScreenStream::kErrNotInstalled);
  EXPECT_FALSE(stream.IsRunning());
}

// Each row gives the fake, the code Start must return, whether the stream runs afterwards, and the
// code Stop must return. "nostop" starts (0) but cannot stop cleanly, yet IsRunning is still false
// after its Stop.
TEST_F(VideoScreenStreamTest, BridgeFailuresByCode) {
  struct Case {
    const char* fake;
    int start;
    bool running;
    int stop;
  } cases[] = {
      {"nostart", VideoScreenStream::kErrNoStartEntry, false, 0},
      {"refuses", VideoScreenStream::kErrStartRefused, false, 0},
      {"nostop", 0, true, VideoScreenStream::kErrNoStopEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fake);
    VideoScreenStream stream(FakeBridge(c.fake), empty_.path().string());
    ASSERT_TRUE(stream.IsBridgeLoaded());
    // The program folder is empty, so this holds either way. The expectation pins that a loaded
    // bridge leaves program mode off.
    EXPECT_FALSE(stream.IsProgramAvailable());  // the bridge wins; the program is not looked for
    EXPECT_EQ(stream.Start(1, 2, 3, 4, 5000, 6, 7), c.start);
    EXPECT_EQ(stream.GetErrorCode(), c.start);
    EXPECT_EQ(stream.IsRunning(), c.running);
    EXPECT_EQ(stream.Stop(), c.stop);
    // Stop replaces the error code left by Start with its own result, which is 0 for the first two
    // fakes.
    EXPECT_EQ(stream.GetErrorCode(), c.stop);
    EXPECT_FALSE(stream.IsRunning());
  }
}

TEST_F(VideoScreenStreamTest, ProgramThatCannotBeStartedIsAProcessFailure) {
  // Readable, so the program counts as present, but not executable.
  const fs::path program = empty_.path() / VideoScreenStream::kProgramName;
  // The file exists and is readable but has mode 0644, so it counts as present while execution
  // fails. That failure must come back as kErrProcess, with "Process" in the error text.
  std::ofstream(program) << "not a program\n";
  ::chmod(program.c_str(), 0644);
  VideoScreenStream stream(empty_.path().string(), empty_.path().string());
  ASSERT_TRUE(stream.IsProgramAvailable());
  EXPECT_EQ(stream.Start(0, 0, 0, 0, 5000, 0, 0), VideoScreenStream::kErrProcess);
  EXPECT_NE(std::wstring(stream.GetErrorText()).find(L"Process"), std::wstring::npos);
  EXPECT_FALSE(stream.IsRunning());
}

TEST_F(VideoScreenStreamTest, ProgramInTheCurrentFolderIsNotUsed) {
  // A planted file beside the user's documents must not be taken for the encoder.
  const fs::path cwd = fs::current_path();
  // A file named like the encoder is placed in the current folder, and the stream is given a
  // different, empty program folder. The working folder is restored right after construction,
  // before any expectation can end the test.
  fs::current_path(empty_.path());
  std::ofstream(VideoScreenStream::kProgramName) << "#!/bin/sh\n";
  beamora::test::TempDir programFolder;
  VideoScreenStream stream(programFolder.path().string(), programFolder.path().string());
  fs::current_path(cwd);
  EXPECT_FALSE(stream.IsProgramAvailable());
}

TEST_F(VideoScreenStreamTest, StopWithoutStartBroadcastsTheStopMessageInProgramMode) {
  // Any file with the program's name makes program mode available; its content is never run here.
  std::ofstream(empty_.path() / VideoScreenStream::kProgramName) << "x";
  VideoScreenStream stream(empty_.path().string(), empty_.path().string());
  ASSERT_TRUE(stream.IsProgramAvailable());
  // A window of a registered class with DefWindowProc gives the "StopTvlink" broadcast a queue to
  // land in.
  beamora::ui::WNDCLASS wc;
  wc.lpfnWndProc = beamora::ui::DefWindowProc;
  wc.lpszClassName = L"StopListener";
  beamora::ui::RegisterClass(wc);
  beamora::ui::HWND hwnd =
      beamora::ui::CreateWindowEx(0, L"StopListener", L"", 0, 0, 0, 0, 0, nullptr, 0, nullptr);
  ASSERT_NE(hwnd, nullptr);
  // Stop without Start still succeeds and broadcasts the stop message. LastProgramExit stays empty
  // because no process was started.
  EXPECT_EQ(stream.Stop(), 0);
  EXPECT_FALSE(stream.LastProgramExit());  // no process: nothing terminated
  const beamora::ui::UINT stop = beamora::ui::RegisterWindowMessage(L"StopTvlink");
  beamora::ui::MSG msg;
  // PeekMessage is limited to the registered stop message and removes it, so only that broadcast
  // satisfies the check.
  EXPECT_TRUE(beamora::ui::PeekMessage(&msg, hwnd, stop, stop, beamora::ui::PM_REMOVE));
  beamora::ui::DestroyWindow(hwnd);
}

}  // namespace
