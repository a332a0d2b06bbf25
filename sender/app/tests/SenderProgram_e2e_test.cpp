// The program file beamora-sender on its own: a start that hands over works without the main
// window's part of the program, and a start that needs that part and cannot load it says so and
// fails instead of ending as if it had run.
#include <gtest/gtest.h>

#include <filesystem>

#include "ChildProgram.h"
#include "MainApp.h"
#include "TestEnv.h"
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

}  // namespace
