// Pictures written by processes side by side: tests that run at once save screenshots under one
// name, and each write must land whole without taking the other's file away.

#include "image/PngWriter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "TestEnv.h"

namespace {

namespace fs = std::filesystem;

TEST(PngWriterTest, TwoProcessesWritingOnePictureBothSucceedAndLeaveNoTemporary) {
  beamora::test::TempDir dir;
  const std::string path = (dir.path() / "shot.png").string();
  constexpr int kWidth = 64, kHeight = 48, kWrites = 300;
  const std::vector<uint8_t> bgra(size_t(kWidth) * kHeight * 4, 0x80);
  const auto writeMany = [&] {
    std::string error;
    for (int i = 0; i < kWrites; ++i)
      if (!beamora::sim::WritePngFile(path, kWidth, kHeight, bgra, &error)) return false;
    return true;
  };
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(writeMany() ? 0 : 1);
  const bool ours = writeMany();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(ours) << "this process's write failed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's write failed";
  int width = 0, height = 0;
  std::vector<uint8_t> read;
  std::string error;
  ASSERT_TRUE(beamora::sim::ReadPngFile(path, &width, &height, &read, &error)) << error;
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "shot.png") << "left behind: " << entry.path();
}

}  // namespace
