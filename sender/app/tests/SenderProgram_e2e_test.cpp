// The program file beamora-sender on its own: a start that hands over works without the main
// window's part of the program, and a start that needs that part and cannot load it says so and
// fails instead of ending as if it had run. A start that would become the running sender but has
// no X display to show its bar on says so in one line and fails before it changes anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "MainApp.h"
#include "TestEnv.h"
#include "XvfbServer.h"
#include "beamora/base/NamedMutex.h"

namespace {

namespace fs = std::filesystem;
using beamora::test::ScopedEnv;
using beamora::test::TempDir;

// A copy of the program in <folder>/bin whose lib folder holds what the program links and not
// the main window's part.
class SenderProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(runtime_.path(), fs::perms::owner_all);
    const fs::path build = beamora::test::BinaryDir();
    fs::create_directories(install_.path() / "bin");
    fs::create_directories(install_.path() / "lib");
    fs::copy_file(build / "bin" / "beamora-sender", Program());
    fs::create_symlink(build / "lib" / "libbeamora_base.so",
                       install_.path() / "lib" / "libbeamora_base.so");
  }
  fs::path Program() const { return install_.path() / "bin" / "beamora-sender"; }
  // Runs the copy; its standard error joined to the output.
  std::string Run(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", Program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return beamora::test::RunProgram(argv, status);
  }

  TempDir install_;
  TempDir data_;
  TempDir runtime_;
  ScopedEnv data_env_{"XDG_DATA_HOME", data_.path().string()};
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

TEST_F(SenderProgramTest, HandOverNeedsNoMainWindowPart) {
  // This process is the running sender as far as the mutex goes.
  beamora::base::NamedMutex running;
  ASSERT_EQ(running.TryTake(beamora::sender::kSenderMutexName), 0);
  int status = -1;
  const std::string output = Run({"-X", "10.0.0.3"}, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(beamora::test::ReadFileText(data_.path() / "kelto" / "commandline.txt"),
            "Action=Stop\nIP=10.0.0.3");
}

TEST_F(SenderProgramTest, MissingMainWindowPartFailsWithItsName) {
  int status = -1;
  const std::string output = Run({}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("libbeamora_sender_window.so"), std::string::npos) << output;
  // The failed start leaves the mutex free for the next.
  beamora::base::NamedMutex next;
  EXPECT_EQ(next.TryTake(beamora::sender::kSenderMutexName), 0);
}

// A display number no X server of this machine answers on.
std::string UnusedDisplay() {
  for (int n = 9999;; ++n) {
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
        !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return ":" + std::to_string(n);
  }
}

TEST(SenderWithoutDisplay, SaysSoInOneLineAndFails) {
  TempDir data, runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  const ScopedEnv data_env("XDG_DATA_HOME", data.path().string());
  const ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().string());
  // An X server whose only visual is a palette one: the bar cannot be drawn there.
  beamora::test::XvfbServer palette("640x480x8");
  if (!palette.ok()) GTEST_SKIP() << palette.error();
  const std::string no_server = UnusedDisplay();
  struct Case {
    std::optional<std::string> display;  // unset: no DISPLAY at all
    std::string why;
  } cases[] = {
      {std::nullopt, "DISPLAY is not set"},
      {"", "DISPLAY is not set"},
      {no_server, "cannot connect to " + no_server},
      {palette.display(), palette.display() + " has no true-colour visual"},
  };
  const std::string sender = (beamora::test::BinaryDir() / "bin" / "beamora-sender").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display.value_or("(unset)"));
    const ScopedEnv display("DISPLAY", c.display ? c.display->c_str() : nullptr);
    int status = -1;
    const std::string output =
        beamora::test::RunProgram({"/bin/sh", "-c", "exec \"$0\" 2>&1", sender}, &status);
    EXPECT_EQ(status, 1);
    // The one line and nothing before it: the sound and the rest of the machine were left alone.
    EXPECT_EQ(output, "beamora-sender: no X display could be opened (" + c.why +
                          "): start it on an X desktop or set DISPLAY to a running X server "
                          "(scripts/run --demo needs none: it brings its own)\n");
    beamora::base::NamedMutex next;
    EXPECT_EQ(next.TryTake(beamora::sender::kSenderMutexName), 0);
  }
}

}  // namespace
