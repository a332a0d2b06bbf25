// The file-streaming classes against the real Mediahost, loaded by name, fetched over loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ChildProgram.h"
#include "Logger.h"
#include "MDHStream.h"
#include "MediaFetcher.h"
#include "MediahostModule.h"
#include "VideoFileStream.h"
#include "Watchdog.h"
#include "beamora/net/Socket.h"

namespace {

namespace fs = std::filesystem;
namespace net = beamora::net;
using beamora::sim::MediaAddress;
using beamora::sim::MediaFetcher;
using namespace std::chrono_literals;

// A port nothing listens on, found by binding 0; the socket stays bound (not listening) while
// held, so nobody else can listen there either.
struct BoundPort {
  net::Socket socket = net::Socket::Create(net::SocketType::kTcp);
  uint16_t port = 0;
  BoundPort() {
    socket.Bind({net::kLoopbackAddress, 0});
    net::SocketAddress local;
    socket.LocalAddress(&local);
    port = local.port;
  }
};

uint16_t FreePort() { return BoundPort().port; }

class VideoFileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vfs-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    file_ = dir_ / "clip.bin";
    content_.resize(100000);
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>((i * 7) % 251);
    std::ofstream(file_, std::ios::binary).write(content_.data(), content_.size());
  }
  void TearDown() override { fs::remove_all(dir_); }

  MediaAddress At(uint16_t port, const std::string& url) {
    return MediaAddress{net::kLoopbackAddress, port, url};
  }

  beamora::test::Watchdog dog_{60s, "video file stream"};
  fs::path dir_;
  fs::path file_;
  std::string content_;
};

TEST_F(VideoFileStreamTest, ProbeLocalPortCases) {
  net::Socket listener = net::Socket::Create(net::SocketType::kTcp);
  ASSERT_EQ(listener.Bind({net::kLoopbackAddress, 0}), 0);
  ASSERT_EQ(listener.Listen(2), 0);
  net::SocketAddress local;
  listener.LocalAddress(&local);
  EXPECT_TRUE(ProbeLocalPort(local.port));
  BoundPort bound;
  EXPECT_FALSE(ProbeLocalPort(bound.port));
}

TEST_F(VideoFileStreamTest, StartStopShutdownServesExactRangesThenStopsTheServer) {
  const uint16_t port = FreePort();
  const fs::path logFile = dir_ / "stream.log";
  Logger logger;
  ASSERT_EQ(logger.open(logFile.c_str(), LogLevel::kDebug, false), 0);
  VideoFileStream stream;
  stream.SetLogger(&logger);
  ASSERT_EQ(stream.Initialize(port, false), 0) << stream.GetErrorText();
  EXPECT_EQ(VideoFileStream::UserCount(), 1);
  std::string url;
  ASSERT_EQ(stream.Start(file_.wstring().c_str(), &url), 0) << stream.GetErrorText();
  EXPECT_TRUE(url.starts_with("/streaming/") && url.ends_with(".bin")) << url;

  struct Case {
    uint64_t first, last;
  } cases[] = {{5, 5}, {0, 99}, {1000, 65535}, {99990, 99999}};
  for (const Case& c : cases) {
    auto reply = MediaFetcher::Get(At(port, url), c.first, c.last);
    ASSERT_EQ(reply.status, 206) << c.first;
    EXPECT_TRUE(reply.body == content_.substr(c.first, c.last - c.first + 1))
        << c.first << " got " << reply.body.size() << " bytes, content-range "
        << reply.headers["content-range"];
  }
  // Mediahost reads an end of 0 as "to the last byte".
  EXPECT_TRUE(MediaFetcher::Get(At(port, url), 0, 0).body == content_);
  auto whole = MediaFetcher::Get(At(port, url));
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == content_) << whole.body.size();

  // A second Start while a file is registered changes nothing and leaves the out-string alone.
  std::string untouched = "untouched";
  EXPECT_EQ(stream.Start(file_.wstring().c_str(), &untouched), 0);
  EXPECT_EQ(untouched, "untouched");

  ASSERT_EQ(stream.Stop(file_.wstring().c_str()), 0);
  EXPECT_EQ(VideoFileStream::UserCount(), 0);
  EXPECT_EQ(MediaFetcher::Get(At(port, url)).status, 404);
  EXPECT_EQ(stream.Shutdown(), 0);
  EXPECT_FALSE(ProbeLocalPort(port));
  // The server thread's first and last lines are in the stream's log once Shutdown returned.
  std::ifstream in(logFile);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t begin = log.find("HttpServerThread begin");
  ASSERT_NE(begin, std::string::npos) << log;
  EXPECT_NE(log.find("HttpServerThread end", begin), std::string::npos) << log;
}

TEST_F(VideoFileStreamTest, SecondInitializeOnlyCountsAndShutdownWithoutStopKeepsServing) {
  const uint16_t port = FreePort();
  VideoFileStream stream;
  ASSERT_EQ(stream.Initialize(port, false), 0);
  ASSERT_EQ(stream.Initialize(port, false), 0);
  EXPECT_EQ(VideoFileStream::UserCount(), 2);
  ASSERT_EQ(stream.Stop(nullptr), 0);  // nothing registered: only recorded
  EXPECT_EQ(VideoFileStream::UserCount(), 2);

  std::string url;
  ASSERT_EQ(stream.Start(file_.wstring().c_str(), &url), 0);
  // Users remain: the server is not stopped, the file is still served.
  EXPECT_EQ(stream.Shutdown(), -6528603);
  EXPECT_TRUE(MediaFetcher::Get(At(port, url), 0, 9).body == content_.substr(0, 10));
  // Transcoding is refused while the plain server has users.
  VideoFileStream other;
  EXPECT_EQ(other.Initialize(port, true), -6528506);

  // A fresh object takes the server over and sets the count back to 1.
  ASSERT_EQ(other.Initialize(port, false), 0);
  EXPECT_EQ(VideoFileStream::UserCount(), 1);
  // Balance the count the way a caller with one Start and one Stop does.
  std::string url2;
  ASSERT_EQ(other.Start(file_.wstring().c_str(), &url2), 0);
  ASSERT_EQ(other.Stop(nullptr), 0);
  EXPECT_EQ(other.Shutdown(), 0);
  EXPECT_FALSE(ProbeLocalPort(port));
}

// A Start answered by a server that was already up leaves its own server thread on its way into
// MDHInit; when the server is shut down before that thread gets there, the thread starts a new
// server afterwards. The process must still end: the module's end stops that server too. Run in
// a process of its own (this program again, on the case below), whose exit is what is tested.
TEST(VideoFileStreamExitTest, ProcessEndsWhenALateServerThreadStartsAfterTheLastShutdown) {
  ::setenv("BEAMORA_VFS_EXIT_CHILD", "1", 1);
  beamora::test::ChildProgram child(
      {"/proc/self/exe", "--gtest_filter=VideoFileStreamExitChild.*"});
  ::unsetenv("BEAMORA_VFS_EXIT_CHILD");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitLine("late thread started", 20s));
  const std::optional<beamora::base::ExitStatus> exit = child.WaitExit(20s);
  ASSERT_TRUE(exit) << "the process did not end";
  EXPECT_TRUE(exit->success());
}

TEST(VideoFileStreamExitChild, LateServerThread) {
  if (std::getenv("BEAMORA_VFS_EXIT_CHILD") == nullptr) GTEST_SKIP() << "run by the case above";
  MediahostModule& m = MediahostModule::Get();
  ASSERT_TRUE(m.loaded()) << m.error();
  const uint16_t port = FreePort();
  MediahostModule::InitFn* init = m.init;
  ASSERT_TRUE(m.StartServerThread([init, port] { init(port); }));
  for (int i = 0; i < 100 && !ProbeLocalPort(port); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(ProbeLocalPort(port));
  ASSERT_TRUE(m.shutdown());
  // The thread a Start would leave behind, reaching MDHInit only after the shutdown above (and
  // after the one the module's end makes).
  ASSERT_TRUE(m.StartServerThread([init, port] {
    std::this_thread::sleep_for(300ms);
    init(port);
  }));
  std::printf("late thread started\n");
  std::fflush(stdout);
  std::exit(0);  // the module ends with the process
}

TEST_F(VideoFileStreamTest, StartAndStopBeforeInitializeAreRefused) {
  VideoFileStream stream;
  std::string url;
  EXPECT_EQ(stream.Start(file_.wstring().c_str(), &url), -6528505);
  EXPECT_EQ(stream.Stop(file_.wstring().c_str()), -6528505);
  EXPECT_EQ(stream.Shutdown(), 0);
}

TEST_F(VideoFileStreamTest, APortTheServerCannotListenOnFailsAfterTheProbes) {
  BoundPort taken;
  VideoFileStream stream;
  // A refused loopback connect returns at once: only the pauses make the probes span a start.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(stream.Initialize(taken.port, false), -6528501);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 9 * 200ms);
  EXPECT_EQ(VideoFileStream::UserCount(), 0);
  std::string url;
  EXPECT_EQ(stream.Start(file_.wstring().c_str(), &url), -6528505);
}

}  // namespace
