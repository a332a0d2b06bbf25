// The projection demo as scripts/run --demo starts it: a short projection of a private Xvfb's test
// picture through the client to receiver-sim, whose frame buffer must come back as a PNG file
// holding that picture in the middle of the receiver's 1920x1080 frame. The demo needs the
// login's fixed port 3268 on 127.0.0.1; when something holds it the demo must say so. Its files
// stay in a private folder, a named PNG replaces what is there without following a link, and
// its children (receiver-sim, the private Xvfb) end with it however it ends.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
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

// Runs the demo to its end with its standard output and error; *status is its exit code.
std::string RunDemo(const std::vector<std::string>& args, int* status) {
  std::vector<std::string> argv{Demo()};
  argv.insert(argv.end(), args.begin(), args.end());
  beamora::test::ChildProgram demo(argv, /*with_stderr=*/true);
  std::string out = demo.ReadAll();
  const std::optional<beamora::base::ExitStatus> ended = demo.WaitExit(std::chrono::seconds(10));
  *status = ended && ended->exited ? ended->code : -1;
  return out;
}

// The value after "marker" up to the line's end in text, or "".
std::string After(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return {};
  const size_t from = at + marker.size();
  return text.substr(from, text.find('\n', from) - from);
}

// The processes whose parent is pid.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid) {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

// Whether pid has ended (gone, or a zombie nobody reaped yet) within timeout.
bool Ends(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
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
  void TearDown() override {
    std::filesystem::remove(png_);
    std::filesystem::remove(png_ + ".victim");
  }
  std::string png_;
};

TEST_F(ProjectDemoTest, ProjectionLeavesTheScreenInTheReceiversFrame) {
  const struct {
    const char* coding;
    double minPsnr;
  } cases[] = {{"raw", INFINITY}, {"jpeg", 30.0}};
  const std::vector<uint8_t> picture = beamora::test::DesktopPicture(kScreenWidth, kScreenHeight);
  // A link planted where the PNG goes is replaced; the file it points to stays as it was.
  const std::string victim = png_ + ".victim";
  { std::ofstream(victim) << "keep"; }
  std::filesystem::create_symlink(victim, png_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coding);
    int status = -1;
    const std::string output =
        RunDemo({"--coding", c.coding, "--seconds", "1", "--png", png_}, &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find(std::string("with coding ") + c.coding + " for"), std::string::npos)
        << output;
    EXPECT_NE(output.find("frame buffer is in " + png_), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::is_symlink(png_));
    std::string kept;
    std::getline(std::ifstream(victim), kept);
    EXPECT_EQ(kept, "keep");
    // With --png the private folder goes.
    const std::string folder = After(output, "working folder ");
    ASSERT_FALSE(folder.empty()) << output;
    EXPECT_FALSE(std::filesystem::exists(folder));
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
  const std::string output = RunDemo({"--seconds", "1", "--png", png_}, &status);
  close(fd);
  EXPECT_NE(status, 0);
  EXPECT_NE(output.find("port 3268 on 127.0.0.1 is taken"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(png_));
}

// Needs no port: the demo stops before it looks at one.
TEST(ProjectDemoOptionsTest, BadOptionsAreNamedWithTheUsage) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--coding", "mpeg"}, "--coding takes auto, raw, jpeg or h264, not mpeg"},
      {{"--position", "5"}, "--position takes full or 1 to 4, not 5"},
      {{"--seconds", "0"}, "--seconds takes a number of seconds above 0, not 0"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--png"}, "--png needs a value"},
  };
  for (const auto& c : cases) {
    int status = -1;
    // Errors and the usage go to standard error only.
    std::vector<std::string> argv{Demo()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(beamora::test::RunProgram(argv, &status), "") << c.message;
    const std::string output = RunDemo(c.args, &status);
    EXPECT_EQ(status, 2) << c.message;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_NE(output.find("usage: project-demo"), std::string::npos);
  }
  // --help names every option it takes.
  int status = -1;
  const std::string help = beamora::test::RunProgram({Demo(), "--help"}, &status);
  EXPECT_EQ(status, 0);
  for (const char* option : {"--coding", "--position", "--seconds", "--png", "--help"}) {
    EXPECT_NE(help.find(std::string("  ") + option), std::string::npos) << option;
  }
}

// A split position takes raw blocks whatever was asked: the output names the coding used and
// why, and the default file, named after it, is the only thing left in a private folder.
TEST_F(ProjectDemoTest, SplitPositionNamesTheCodingUsedAndKeepsItsFilePrivate) {
  int status = -1;
  const std::string output =
      RunDemo({"--coding", "jpeg", "--position", "2", "--seconds", "0.5"}, &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("in position 2 with coding raw instead of jpeg: the receiver's split "
                        "positions take raw blocks"),
            std::string::npos)
      << output;
  const std::filesystem::path png = After(output, "frame buffer is in ");
  const std::string folder = After(output, "working folder ");
  ASSERT_FALSE(folder.empty()) << output;
  EXPECT_EQ(png.filename(), "projection-raw.png") << output;
  EXPECT_EQ(png.parent_path(), folder);
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"projection-raw.png"});
  std::filesystem::remove_all(folder);
}

// However the demo ends, receiver-sim and the private Xvfb end with it: a SIGTERM ends the
// projection early and in order (the named PNG still comes, the private folder goes), a SIGKILL
// leaves the kernel to end them.
TEST_F(ProjectDemoTest, ChildrenEndWithTheDemo) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    beamora::test::ChildProgram demo({Demo(), "--seconds", "60", "--png", png_});
    const std::optional<std::string> folder = demo.WaitLine("project-demo: working folder ");
    ASSERT_TRUE(folder) << "no working folder line";
    ASSERT_TRUE(demo.WaitLine("project-demo: projecting ", std::chrono::seconds(30)));
    const std::vector<pid_t> children = ChildrenOf(demo.pid());
    EXPECT_EQ(children.size(), 2u) << "receiver-sim and Xvfb";
    ASSERT_EQ(kill(demo.pid(), signal), 0);
    const std::string rest = demo.ReadAll(std::chrono::seconds(30));
    const std::optional<beamora::base::ExitStatus> ended = demo.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(ended);
    for (const pid_t child : children) {
      EXPECT_TRUE(Ends(child, std::chrono::seconds(20))) << "child " << child << " still runs";
    }
    if (signal == SIGTERM) {
      EXPECT_EQ(ended->code, 0) << rest;
      EXPECT_NE(rest.find("ending the projection early"), std::string::npos) << rest;
      EXPECT_TRUE(std::filesystem::exists(png_)) << rest;
      EXPECT_FALSE(std::filesystem::exists(*folder));
    }
    std::filesystem::remove_all(*folder);
    std::filesystem::remove(png_);
  }
}

}  // namespace
