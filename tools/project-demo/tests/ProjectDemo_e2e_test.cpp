// The projection demo as scripts/run starts it: a short projection of a private Xvfb's test
// picture through the client to receiver-sim, whose frame buffer must come back as a PNG file
// holding that picture in the middle of the receiver's 1920x1080 frame. The demo needs the
// login's fixed port 3268 on 127.0.0.1; when something holds it the demo must say so.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "DesktopPicture.h"
#include "beamora/base/Paths.h"

namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 720;
constexpr int kFrameWidth = 1920, kFrameHeight = 1080;

std::string Demo() {
  return (std::filesystem::path(beamora::base::ProgramFolder()) / ".." / "bin" / "project-demo")
      .string();
}

// Reads an 8-bit RGB or RGBA PNG as 32-bit B, G, R, X.
bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* bgrx) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;
  bgrx->assign(PNG_IMAGE_SIZE(image), 0);
  const bool ok = png_image_finish_read(&image, nullptr, bgrx->data(), 0, nullptr) != 0;
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return ok;
}

// A socket holding 127.0.0.1:3268, or -1 when the port cannot be taken here.
int HoldLoginPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(3268);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

class ProjectDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Probe that the port is ours to use now; the demo then binds it itself.
    const int fd = HoldLoginPort();
    if (fd < 0) GTEST_SKIP() << "127.0.0.1:3268 is in use on this machine";
    close(fd);
    // The demo starts its own Xvfb with the test picture when no display is named.
    unsetenv("DISPLAY");
    png_ = (std::filesystem::temp_directory_path() /
            ("project-demo-test-" + std::to_string(getpid()) + ".png"))
               .string();
  }
  void TearDown() override { std::filesystem::remove(png_); }
  std::string png_;
};

TEST_F(ProjectDemoTest, ProjectionLeavesTheScreenInTheReceiversFrame) {
  const struct {
    const char* coding;
    double minPsnr;
  } cases[] = {{"raw", INFINITY}, {"jpeg", 30.0}};
  const std::vector<uint8_t> picture =
      beamora::test::DesktopPicture(kScreenWidth, kScreenHeight);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coding);
    int status = -1;
    const std::string output = beamora::test::RunProgram(
        {Demo(), "--coding", c.coding, "--seconds", "1", "--png", png_}, &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("frame buffer is in " + png_), std::string::npos) << output;
    int w = 0, h = 0;
    std::vector<uint8_t> frame;
    ASSERT_TRUE(ReadPng(png_, &w, &h, &frame));
    ASSERT_EQ(w, kFrameWidth);
    ASSERT_EQ(h, kFrameHeight);
    // The smaller screen sits in the middle of the frame, unscaled. The pointer is drawn into
    // the picture, so the exact case leaves out the rows it may cover.
    const int x0 = (kFrameWidth - kScreenWidth) / 2, y0 = (kFrameHeight - kScreenHeight) / 2;
    const uint8_t* at = frame.data() + (size_t(y0) * kFrameWidth + x0) * 4;
    const int rows = kScreenHeight / 3;  // the pointer starts in the middle of the screen
    EXPECT_GE(beamora::test::Psnr(at, kFrameWidth * 4, 4, picture.data(), kScreenWidth * 4, 4,
                                  kScreenWidth, rows),
              c.minPsnr);
  }
}

TEST_F(ProjectDemoTest, TakenLoginPortIsNamed) {
  const int fd = HoldLoginPort();
  ASSERT_GE(fd, 0);
  int status = -1;
  const std::string output =
      beamora::test::RunProgram({Demo(), "--seconds", "1", "--png", png_}, &status);
  close(fd);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("port 3268 on 127.0.0.1 is taken"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(png_));
}

TEST_F(ProjectDemoTest, BadOptionsAreNamedWithTheUsage) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--coding", "mpeg"}, "--coding takes auto, raw, jpeg or h264, not mpeg"},
      {{"--position", "5"}, "--position takes full or 1 to 4, not 5"},
      {{"--seconds", "0"}, "--seconds takes a number of seconds above 0, not 0"},
      {{"--frobnicate", "1"}, "unknown option --frobnicate"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{Demo()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    int status = -1;
    const std::string output = beamora::test::RunProgram(argv, &status);
    EXPECT_EQ(status, 2) << c.message;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_NE(output.find("usage: project-demo"), std::string::npos);
  }
}

}  // namespace
