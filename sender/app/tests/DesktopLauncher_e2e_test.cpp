// "Copy to desktop": the menu command hands the desktop folder to the Fobwriter stand-in, which
// writes a launcher of the sender beside it into that folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProgram.h"
#include "TestEnv.h"

namespace {

namespace fs = std::filesystem;

using beamora::test::ReadFileText;

TEST(DesktopLauncher, WrittenIntoTheGivenFolderOnly) {
  const fs::path bin = beamora::test::BinaryDir() / "bin";
  beamora::test::TempDir desktop;
  int status = -1;
  beamora::test::RunProgram(
      {(bin / "fobwriter").string(), "CopyDeskTop@" + desktop.path().string()}, &status);
  EXPECT_EQ(status, 0);
  const fs::path launcher = desktop.path() / "beamora-sender.desktop";
  EXPECT_EQ(ReadFileText(launcher),
            "[Desktop Entry]\nType=Application\nName=Beamora Sender\nExec=\"" +
                (bin / "beamora-sender").string() + "\"\nTerminal=false\n");
  struct stat st {};
  ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A relative or missing folder gets nothing, and the program still ends in order.
  for (const std::string& folder : {std::string("relative"), (desktop.path() / "none").string()}) {
    beamora::test::RunProgram({(bin / "fobwriter").string(), "CopyDeskTop@" + folder}, &status);
    EXPECT_EQ(status, 0) << folder;
  }
  EXPECT_FALSE(fs::exists("relative/beamora-sender.desktop"));
  EXPECT_FALSE(fs::exists(desktop.path() / "none"));
}

}  // namespace
